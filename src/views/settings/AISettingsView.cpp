// AI pane over the store's AI state: every control writes the store's value, which the
// store saves; the key operations run as store tasks guarded against a closed pane.
#include "views/settings/AISettingsView.h"

#include "services/ai/OpenAIModel.h"
#include "stores/MailStore.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

// Builds the AI settings pane and keeps it in step with the mail store. A control's handler writes
// to the store, the store's change signals lead to refresh(), and refresh() rereads every shown
// value, so the widgets keep no settings of their own. Saving, removing and testing the key are
// pane tasks that report back through a callback. Two flags mark running work, one shared by save
// and removal and one for the test, and each must be changed before refresh(), which derives the
// buttons from them. The limit and cost rules are static functions that need no widget.
qint64 AISettingsModel::limitAfterIncrement(qint64 limit)
{
    // The clamp runs after the step, so a stored limit off the grid keeps its offset until it
    // meets a bound: 15 becomes 25, while 4995 becomes 5005 and is cut to 5000.
    return std::clamp(limit + limitStep, minimumLimit, maximumLimit);
}

// Mirrors the increment with the same two bounds: 15 becomes 5 and is raised to 10, and a stored
// 6000 becomes 5990 and is cut to 5000. One press therefore brings an out-of-range value back into
// range.
qint64 AISettingsModel::limitAfterDecrement(qint64 limit)
{
    return std::clamp(limit - limitStep, minimumLimit, maximumLimit);
}

QString AISettingsModel::limitTitle(qint64 limit)
{
    // QString::number writes plain digits without group separators in any locale, so a limit of
    // 5000 reads "5000". refresh() prints the same digits after the slash in the request count.
    return QStringLiteral("Monthly request limit: ") + QString::number(limit);
}

QString AISettingsModel::costText(double dollars, const QLocale &locale)
{
    // A bare "$" reads as the local dollar wherever the local currency is another dollar
    // (Canada, Australia, Mexico …): only where the currency is the US dollar is it plain.
    const QString currency = locale.currencySymbol(QLocale::CurrencyIsoCode);
    // A locale without a currency (C) has no currency format either: the symbol goes first.
    if (currency.isEmpty())
        return QStringLiteral("US$") + locale.toString(dollars, 'f', 2);
    // Only the symbol is replaced; its position and the decimal sign still come from the locale.
    // An amount of 1.5 reads "$1.50" in the United States and "US$1.50" in English Canada, always
    // with two decimals.
    return locale.toCurrencyString(dollars, currency == QLatin1String("USD") ? QStringLiteral("$") : QStringLiteral("US$"), 2);
}

// Builds the sections from top to bottom, then connects the store and fills in the values. The
// order matters because refresh() uses nearly every widget member without a null check, so nothing
// may trigger it before the last label exists.
AISettingsView::AISettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.store)
{
    setObjectName(QStringLiteral("aiSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    QGroupBox *keySection = addSettingsSection(form, QStringLiteral("Bring Your Own OpenAI Key"), QStringLiteral("aiKeySection"));
    auto *keyColumn = new QVBoxLayout(keySection);
    keyColumn->addWidget(makeSettingsNote(
        QStringLiteral("AI is optional. Your key is stored only in this Mac's Keychain and is never included in the "
                       "Pelmar app bundle or repository."),
        keySection));
    m_savedLabel = new QLabel(QStringLiteral("✓ API key saved in Keychain"), keySection);
    m_savedLabel->setObjectName(QStringLiteral("aiKeySavedLabel"));
    m_savedLabel->setStyleSheet(QStringLiteral("color: #1f9d3a;"));
    keyColumn->addWidget(m_savedLabel);
    // The key field, the save button and the link share one container, so refresh() can swap the
    // whole entry for the "saved" label with a single visibility call.
    m_keyEntry = new QWidget(keySection);
    auto *entry = new QVBoxLayout(m_keyEntry);
    entry->setContentsMargins(0, 0, 0, 0);
    m_key = new QLineEdit(m_keyEntry);
    m_key->setObjectName(QStringLiteral("aiKeyField"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(QStringLiteral("Paste your OpenAI API key"));
    entry->addWidget(m_key);
    auto *saveRow = new QHBoxLayout;
    m_saveKey = new QPushButton(QStringLiteral("Save Key"), m_keyEntry);
    m_saveKey->setObjectName(QStringLiteral("saveAIKeyButton"));
    auto *link = new QLabel(m_keyEntry);
    link->setObjectName(QStringLiteral("aiKeysLink"));
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"%1\">Create or manage API keys</a>").arg(apiKeysPage));
    link->setOpenExternalLinks(true);
    saveRow->addWidget(m_saveKey);
    saveRow->addWidget(link);
    saveRow->addStretch(1);
    entry->addLayout(saveRow);
    keyColumn->addWidget(m_keyEntry);
    auto *testRow = new QHBoxLayout;
    m_test = new QPushButton(keySection);
    m_test->setObjectName(QStringLiteral("testAIConnectionButton"));
    m_remove = new QPushButton(QStringLiteral("Remove Key"), keySection);
    m_remove->setObjectName(QStringLiteral("removeAIKeyButton"));
    testRow->addWidget(m_test);
    testRow->addWidget(m_remove);
    testRow->addStretch(1);
    keyColumn->addLayout(testRow);
    m_status = makeSettingsNote(QString(), keySection, QStringLiteral("aiStatusLine"));
    // The line stays hidden until setStatus() gets a text, so an empty note takes no room in the
    // column.
    m_status->setVisible(false);
    keyColumn->addWidget(m_status);
    // Each edit runs the full refresh, because whether the save button is enabled depends on the
    // text. Clearing the field after a successful save passes through here too.
    connect(m_key, &QLineEdit::textChanged, this, &AISettingsView::refresh);
    connect(m_saveKey, &QPushButton::clicked, this, &AISettingsView::saveKey);
    connect(m_remove, &QPushButton::clicked, this, &AISettingsView::removeKey);
    connect(m_test, &QPushButton::clicked, this, &AISettingsView::testConnection);

    QGroupBox *limits = addSettingsSection(form, QStringLiteral("Model and Limits"), QStringLiteral("aiLimitsSection"));
    auto *limitsColumn = new QVBoxLayout(limits);
    auto *modelForm = new QFormLayout;
    m_model = new QComboBox(limits);
    m_model->setObjectName(QStringLiteral("aiModelPicker"));
    // The enum value travels as item data, and both the handler below and the lookup in refresh()
    // go by it. Items can be reordered or renamed without changing which model is stored.
    m_model->addItem(QStringLiteral("Luna — Lowest cost"), int(OpenAIModel::luna));
    m_model->addItem(QStringLiteral("Terra — Higher quality"), int(OpenAIModel::terra));
    // activated fires only when the user picks an item, not when refresh() sets the index, so
    // showing the stored model never writes it back.
    connect(m_model, &QComboBox::activated, this,
            [this](int index) { m_store.setAiModel(OpenAIModel(m_model->itemData(index).toInt())); });
    modelForm->addRow(QStringLiteral("Model"), m_model);
    limitsColumn->addLayout(modelForm);
    auto *stepper = new QHBoxLayout;
    m_limitTitle = new QLabel(limits);
    m_limitTitle->setObjectName(QStringLiteral("aiLimitTitle"));
    m_limitDown = new QToolButton(limits);
    m_limitDown->setObjectName(QStringLiteral("aiLimitDown"));
    m_limitDown->setText(QStringLiteral("−"));
    m_limitUp = new QToolButton(limits);
    m_limitUp->setObjectName(QStringLiteral("aiLimitUp"));
    m_limitUp->setText(QStringLiteral("+"));
    connect(m_limitDown, &QToolButton::clicked, this, [this] {
        // The step starts from the store's value at the moment of the click, not from the number
        // in the label, so a change made elsewhere is built upon and not overwritten.
        m_store.setAiMonthlyRequestLimit(AISettingsModel::limitAfterDecrement(m_store.aiMonthlyRequestLimit()));
    });
    connect(m_limitUp, &QToolButton::clicked, this, [this] {
        m_store.setAiMonthlyRequestLimit(AISettingsModel::limitAfterIncrement(m_store.aiMonthlyRequestLimit()));
    });
    stepper->addWidget(m_limitTitle);
    stepper->addStretch(1);
    stepper->addWidget(m_limitDown);
    stepper->addWidget(m_limitUp);
    limitsColumn->addLayout(stepper);
    // The 3 is label text only. This pane passes the store nothing but on or off, so the wording
    // has to be changed by hand if the number of messages does.
    m_triage = new QCheckBox(QStringLiteral("Automatically triage up to 3 new unread messages per sync"), limits);
    m_triage->setObjectName(QStringLiteral("aiTriageToggle"));
    // clicked reports the user's own toggles, unlike toggled, which would also fire on the
    // setChecked() call in refresh() and write the value back to the store.
    connect(m_triage, &QCheckBox::clicked, this, [this](bool on) { m_store.setAiAutomaticTriage(on); });
    limitsColumn->addWidget(m_triage);
    limitsColumn->addWidget(makeSettingsNote(
        QStringLiteral("Automatic triage sends new-message text to OpenAI. Leave it off to use AI only when you click "
                       "Analyze or Draft Reply."),
        limits));

    QGroupBox *month = addSettingsSection(form, QStringLiteral("This Month"), QStringLiteral("aiUsageSection"));
    auto *monthColumn = new QVBoxLayout(month);
    auto *usage = new QFormLayout;
    m_requests = new QLabel(month);
    m_requests->setObjectName(QStringLiteral("aiRequestsValue"));
    m_tokens = new QLabel(month);
    m_tokens->setObjectName(QStringLiteral("aiTokensValue"));
    m_cost = new QLabel(month);
    m_cost->setObjectName(QStringLiteral("aiCostValue"));
    usage->addRow(QStringLiteral("Requests"), m_requests);
    usage->addRow(QStringLiteral("Tokens"), m_tokens);
    usage->addRow(QStringLiteral("Estimated model cost"), m_cost);
    monthColumn->addLayout(usage);
    monthColumn->addWidget(makeSettingsNote(
        QStringLiteral("This is an estimate based on token usage returned by OpenAI. Your OpenAI account is the billing "
                       "authority."),
        month));

    QGroupBox *privacy = addSettingsSection(form, QStringLiteral("Privacy"), QStringLiteral("aiPrivacySection"));
    auto *privacyColumn = new QVBoxLayout(privacy);
    privacyColumn->addWidget(makeSettingsNote(
        QStringLiteral("When you invoke an AI feature, Pelmar sends the selected email conversation to OpenAI to produce "
                       "the result. Attachments are not sent. Review sensitive messages before using AI."),
        privacy));
    form->addStretch(1);

    followRelativeFonts(this);
    // The list compiles only while these signals all have the same signature, since their pointers
    // must share one type. A signal with other parameters needs its own connect.
    for (auto signal : {&MailStore::aiKeyIsConfiguredChanged, &MailStore::aiModelChanged,
                        &MailStore::aiMonthlyRequestLimitChanged, &MailStore::aiAutomaticTriageChanged,
                        &MailStore::aiUsageChanged})
        connect(&m_store, signal, this, &AISettingsView::refresh);
    // Nothing above has filled in the values yet: the limit title, the usage figures and the test
    // button's caption are blank until this call.
    refresh();
}

void AISettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The cost is formatted with the widget's locale, so its text goes stale when that changes. No
    // store signal announces this, which is why the event has to trigger the redraw.
    if (event->type() == QEvent::LocaleChange)
        refresh();
}

// No value empties and hides the line. A present value shows it, even if the string is empty,
// because visibility follows has_value() and not the text.
void AISettingsView::setStatus(const std::optional<QString> &text)
{
    m_status->setText(text.value_or(QString()));
    m_status->setVisible(text.has_value());
}

void AISettingsView::saveKey()
{
    // Save and removal share the busy flag, so the two never overlap when started from this pane.
    // The text is tested again here, so the rule does not rest on the button being disabled.
    if (m_keyringBusy || !AISettingsModel::canSaveKey(m_key->text()))
        return;
    // Set before refresh(), which then disables both Save Key and Remove Key while the task runs.
    m_keyringBusy = true;
    refresh();
    runPaneTask(this, m_store.saveOpenAIKey(m_key->text()), [this](bool saved) {
        // Cleared first because emptying the field below runs refresh() at once through
        // textChanged, and that redraw should already see the keyring as free.
        m_keyringBusy = false;
        if (saved) {
            // The typed key leaves the field only once it has been saved. After a failure it stays
            // there, so the user can try again without pasting it anew.
            m_key->clear();
            setStatus(QStringLiteral("Key saved securely."));
        }
        refresh();
    });
}

void AISettingsView::removeKey()
{
    if (m_keyringBusy)
        return;
    m_keyringBusy = true;
    refresh();
    runPaneTask(this, m_store.removeOpenAIKey(), [this](bool removed) {
        m_keyringBusy = false;
        // A failed removal leaves the key in place; the reason is in the store's alert.
        if (removed)
            setStatus(QStringLiteral("Key removed from Keychain."));
        // Runs on failure as well, since the busy flag has changed either way and Remove Key must
        // become usable again if a key is still configured.
        refresh();
    });
}

void AISettingsView::testConnection()
{
    if (m_isTesting || !m_store.aiKeyIsConfigured())
        return;
    m_isTesting = true;
    // Clears the previous result first, so an old "Connection successful." does not stand beside a
    // test that is still running.
    setStatus(std::nullopt);
    refresh();
    runPaneTask(this, m_store.testOpenAIConnection(), [this](bool ok) {
        setStatus(ok ? QStringLiteral("Connection successful.")
                     : QStringLiteral("Connection failed. Review the Pelmar alert for details."));
        // The flag must drop before refresh(), or the button would keep its "Testing…" caption and
        // stay disabled until some other change caused a redraw.
        m_isTesting = false;
        refresh();
    });
}

// Redraws everything from the store and the two flags, whichever signal caused it. It changes no
// setting, so it can run any number of times.
void AISettingsView::refresh()
{
    const bool configured = m_store.aiKeyIsConfigured();
    m_savedLabel->setVisible(configured);
    m_keyEntry->setVisible(!configured);
    m_saveKey->setEnabled(!m_keyringBusy && AISettingsModel::canSaveKey(m_key->text()));
    m_test->setText(m_isTesting ? QStringLiteral("Testing…") : QStringLiteral("⚡ Test Connection"));
    m_test->setEnabled(configured && !m_isTesting);
    m_remove->setEnabled(configured && !m_keyringBusy);
    {
        const QSignalBlocker blocker(m_model);
        // findData gives -1 when no item carries the stored model. The picker then shows no
        // selection, and the stored value stays as it is.
        m_model->setCurrentIndex(m_model->findData(int(m_store.aiModel())));
    }
    const qint64 limit = m_store.aiMonthlyRequestLimit();
    m_limitTitle->setText(AISettingsModel::limitTitle(limit));
    // The buttons stop exactly at the bounds: at 10 only "+" works, at 5000 only "−". A stored 7
    // likewise leaves only "+" enabled.
    m_limitDown->setEnabled(AISettingsModel::canDecrement(limit));
    m_limitUp->setEnabled(AISettingsModel::canIncrement(limit));
    m_triage->setChecked(m_store.aiAutomaticTriage());
    // Without a key the box is greyed out but still shows the stored choice, which is neither
    // cleared nor changed.
    m_triage->setEnabled(configured);
    const AIMonthlyUsage &usage = m_store.aiUsage();
    m_requests->setText(QString::number(usage.requests) + QStringLiteral(" / ") + QString::number(limit));
    // Input and output tokens are shown as one sum: 1200 in and 300 out read "1500".
    m_tokens->setText(QString::number(usage.inputTokens + usage.outputTokens));
    m_cost->setText(AISettingsModel::costText(usage.estimatedCost, locale()));
    // Emitted last, so a listener finds all the widgets already up to date.
    emit refreshed();
}

} // namespace pelmar
