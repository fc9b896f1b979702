// The IMAP account set-up sheet's widgets: header, checklist, the account and server
// sections, the status line, and the attempt that Cancel stops.
#include "views/settings/IMAPAccountSetupView.h"

#include "stores/MailStore.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/WindowSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Builds the account sheet and keeps its widgets in step with the form model. Typing goes from the
// fields into the model's setters; the model's signals come back through refresh(), which redraws
// button, status line and password row, and fillFromModel(), which rewrites the fields.
// buildForm() must come first, since the other steps dereference the widgets it creates. save()
// hands a snapshot of the form to runAttempt(), which awaits the store and reports to
// finishAttempt(). m_attempt marks the one running attempt and carries its stop request, while
// m_saved turns the save button into a closing button. Closing passes through done(), which wipes
// the passwords.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Captions also show text set at run time, such as the store's folder notice; plain text keeps
    // characters like "<" literal instead of letting QLabel detect markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // A palette role rather than a fixed colour, so the caption follows a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLineEdit *textField(const QString &objectName, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    return field;
}

QLineEdit *portField(const QString &objectName, QWidget *parent)
{
    auto *field = textField(objectName, QStringLiteral("Port"), parent);
    field->setFixedWidth(90);
    // This is only a hint for input methods. A keyboard can still enter letters, so parsePort()
    // has to cope with them.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

// A whole number as the user's locale writes it; anything else is no port at all.
int parsePort(const QString &text)
{
    // Only the syntax is judged here: "993" with spaces around it gives 993, while "99x" and an
    // empty field give 0. Reading with the user's locale matches fillFromModel(), which writes
    // ports with that same locale, group separator included.
    bool ok = false;
    const int port = QLocale().toInt(text.trimmed(), &ok);
    return ok ? port : 0;
}

QComboBox *securityPicker(const QString &objectName, QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    picker->setObjectName(objectName);
    // Each entry carries its raw value as item data. The pickers are set and read through that
    // data, so neither the order of the cases nor the wording of the titles matters to the stored
    // choice.
    for (MailServerSecurity security : allCases<MailServerSecurity>())
        picker->addItem(securityTitle(security), rawValue(security));
    return picker;
}

void setSecurity(QComboBox *picker, MailServerSecurity security)
{
    // findData() returns -1 for a value that is not in the list, which leaves the picker without a
    // selection instead of on a wrong entry.
    picker->setCurrentIndex(picker->findData(rawValue(security)));
}

MailServerSecurity security(const QComboBox *picker)
{
    // The optional result is unwrapped with implicitTLS as the fallback, so the caller gets a
    // usable setting even when the item data matches no case.
    return fromRawValue<MailServerSecurity>(picker->currentData().toString()).value_or(MailServerSecurity::implicitTLS);
}

// One numbered line of the checklist: the number in a small circle, the text wrapping.
QWidget *setupLine(int number, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    auto *badge = new QLabel(QString::number(number), row);
    badge->setAlignment(Qt::AlignCenter);
    // Side and corner radius belong together: a radius of 10 on a 20 by 20 square makes a circle.
    // A change to one needs a change to the other.
    badge->setFixedSize(20, 20);
    QFont font = badge->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(true);
    badge->setFont(font);
    badge->setStyleSheet(QStringLiteral("QLabel { background: palette(midlight); border-radius: 10px; }"));
    auto *label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    // Top alignment keeps the number beside the first line when the text wraps over several.
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

// Every argument is taken by value because the coroutine outlives the call that started it, and a
// reference could dangle after the first suspension. The two QPointers turn null when their
// objects are destroyed, and the shared stop source stays alive even after the sheet has gone.
QCoro::Task<void> runAttempt(QPointer<IMAPAccountSetupView> sheet, QPointer<MailStore> store,
                             std::shared_ptr<StopSource> stop, IMAPAccountConfiguration configuration,
                             IMAPAccountCredentials credentials, MailProvider provider,
                             std::optional<QString> existingAccountID, std::function<void(bool)> finished)
{
    // Without a store there is nothing to ask, and the attempt ends without calling `finished`.
    if (!store)
        co_return;
    auto saving = store->saveIMAPAccount(std::move(configuration), std::move(credentials), provider,
                                         std::move(existingAccountID), stop->token());
    const bool saved = co_await saving;
    // The sheet may have been deleted during the await, so it is tested only now. A save that
    // succeeds after a stop was requested is still reported as false, so a cancelled sheet does
    // not act as if it had added the account.
    if (sheet)
        finished(saved && !stop->stopRequested());
}

} // namespace

// The ID and the stored settings are moved into the model here, so the body asks the model for
// them and must not read the parameters. The model is a child of the sheet and is destroyed with
// it; the store is held by reference and must outlive the sheet.
IMAPAccountSetupView::IMAPAccountSetupView(MailStore &store, MailProvider provider,
                                           std::optional<QString> existingAccountID,
                                           std::optional<IMAPAccountConfiguration> stored, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_model(new IMAPAccountSetupModel(provider, std::move(existingAccountID), std::move(stored), this))
{
    setObjectName(QStringLiteral("imapAccountSetupSheet"));
    setWindowTitle(m_model->title());
    setFixedSize(sheetWidth, sheetHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 24, 24, 24);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(m_model->title(), header);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *subtitle = new QLabel(m_model->subtitle(), header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), header);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise and take over Return while
    // focused. Switching that off leaves Return to the save button.
    m_cancel->setAutoDefault(false);
    // "&&": a single ampersand would mark a mnemonic.
    m_save = new QPushButton(QStringLiteral("Test && Add"), header);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    headerRow->addWidget(m_cancel, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_save, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    // The content gets its layout before the scroll area takes it over, as QScrollArea expects.
    // This call also creates the fields used by everything below.
    buildForm(content);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Filling comes before connecting: the pickers and the check box signal programmatic changes
    // too, and would otherwise send the starting values back into the model.
    fillFromModel();

    connect(m_cancel, &QPushButton::clicked, this, &IMAPAccountSetupView::cancel);
    connect(m_save, &QPushButton::clicked, this, &IMAPAccountSetupView::save);
    connect(m_model, &IMAPAccountSetupModel::changed, this, &IMAPAccountSetupView::refresh);
    connect(m_model, &IMAPAccountSetupModel::fieldsFilled, this, &IMAPAccountSetupView::fillFromModel);
    connect(&store, &MailStore::isLoadingChanged, this, &IMAPAccountSetupView::refresh);

    // textEdited fires for the user's edits but not for setText(), so text written by
    // fillFromModel() does not return to the model as if it had been typed. With textChanged,
    // filling the address would run the address rule again.
    const auto bindText = [this](QLineEdit *field, void (IMAPAccountSetupModel::*setter)(const QString &)) {
        connect(field, &QLineEdit::textEdited, m_model, setter);
    };
    bindText(m_displayName, &IMAPAccountSetupModel::setDisplayName);
    bindText(m_email, &IMAPAccountSetupModel::setEmail);
    bindText(m_imapHost, &IMAPAccountSetupModel::setImapHost);
    bindText(m_imapUsername, &IMAPAccountSetupModel::setImapUsername);
    bindText(m_imapPassword, &IMAPAccountSetupModel::setImapPassword);
    bindText(m_smtpHost, &IMAPAccountSetupModel::setSmtpHost);
    bindText(m_smtpUsername, &IMAPAccountSetupModel::setSmtpUsername);
    bindText(m_smtpPassword, &IMAPAccountSetupModel::setSmtpPassword);
    // Ports need a lambda because the model takes a number; text that cannot be read arrives there
    // as 0.
    connect(m_imapPort, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->setImapPort(parsePort(text)); });
    connect(m_smtpPort, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->setSmtpPort(parsePort(text)); });
    // currentIndexChanged also fires when fillFromModel() sets the picker. That is harmless, as
    // the value sent back is the one just read from the model.
    connect(m_imapSecurity, &QComboBox::currentIndexChanged, this,
            [this] { m_model->setImapSecurity(security(m_imapSecurity)); });
    connect(m_smtpSecurity, &QComboBox::currentIndexChanged, this,
            [this] { m_model->setSmtpSecurity(security(m_smtpSecurity)); });
    connect(m_samePassword, &QCheckBox::toggled, m_model, &IMAPAccountSetupModel::setUsesSamePassword);

    // None of the connections has fired yet, so the button, the password row and the status line
    // get their first state here.
    refresh();
}

IMAPAccountSetupView::~IMAPAccountSetupView()
{
    // The model is a child and is destroyed only by the base class, after this class's part has
    // gone. Cutting its signals now keeps them from reaching slots of a half-destroyed sheet.
    disconnect(m_model, nullptr, this, nullptr);
    // Covers a sheet deleted without passing through done(), for example along with its parent.
    // The coroutine shares the stop source, so the request still reaches it.
    if (m_attempt)
        m_attempt->requestStop();
}

QDialog *IMAPAccountSetupView::create(MailStore &store, MailProvider provider,
                                      std::optional<QString> existingAccountID, QWidget *anchor)
{
    // Both stay empty for a new account. For a reconnect they are looked up separately, because an
    // account can be known to the store without having stored server settings.
    std::optional<IMAPAccountConfiguration> stored;
    std::optional<QString> address;
    if (existingAccountID) {
        stored = store.imapConfigurations().configuration(*existingAccountID);
        if (const std::optional<MailAccount> account = store.accountWithID(*existingAccountID))
            address = account->email;
    }
    // The ID and the settings are passed as copies, since both are tested again just below.
    auto *sheet = new IMAPAccountSetupView(store, provider, existingAccountID, stored, anchor);
    // Without stored settings the address field of a reconnect would stay empty and locked:
    // the account's own address fills it.
    if (existingAccountID && !stored && address) {
        // The constructor has already copied the model into the fields, so the late address needs
        // a second fill to become visible.
        sheet->model().setInitialEmail(*address);
        sheet->fillFromModel();
    }
    return sheet;
}

void IMAPAccountSetupView::buildForm(QWidget *content)
{
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(14);

    // Appends a titled group to the column. Sections appear in the order of these calls.
    const auto section = [content, column](const QString &heading) {
        auto *box = new QGroupBox(heading, content);
        column->addWidget(box);
        return box;
    };

    // Before You Begin
    auto *begin = section(QStringLiteral("Before You Begin"));
    auto *beginColumn = new QVBoxLayout(begin);
    beginColumn->setSpacing(7);
    beginColumn->addWidget(new ContextualHintBanner(
        m_model->isYahoo() ? PelmarHint::yahooAccountSetup : PelmarHint::imapAccountSetup, m_store.defaults(), begin));
    // Incremented before use, so the first line is numbered 1.
    int number = 0;
    for (const QString &line : m_model->checklist())
        beginColumn->addWidget(setupLine(++number, line, begin));

    // Account
    auto *account = section(QStringLiteral("Account"));
    auto *accountForm = new QFormLayout(account);
    m_displayName = textField(QStringLiteral("displayNameField"), QString(), account);
    accountForm->addRow(QStringLiteral("Display name"), m_displayName);
    m_email = textField(QStringLiteral("emailField"), QString(), account);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // A reconnect belongs to an existing account, so its address is locked against typing.
    // setText() still works on a disabled field, which lets fillFromModel() show the address.
    m_email->setEnabled(!m_model->existingAccountID());
    accountForm->addRow(QStringLiteral("Email address"), m_email);
    // This row is added only for Yahoo; the other rows are the same for both kinds of account.
    if (m_model->isYahoo()) {
        auto *row = new QWidget(account);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *note = new QLabel(QStringLiteral("Yahoo requires an app password for third-party mail apps."), row);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        auto *open = new QPushButton(QStringLiteral("Create Yahoo App Password\u2026"), row);
        open->setObjectName(QStringLiteral("yahooAppPasswordButton"));
        open->setAutoDefault(false);
        connect(open, &QPushButton::clicked, this,
                [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(IMAPAccountSetupModel::yahooAppPasswordPage))); });
        rowLayout->addWidget(note, 1);
        rowLayout->addWidget(open);
        accountForm->addRow(row);
    }

    // Incoming Mail (IMAP)
    auto *incoming = section(QStringLiteral("Incoming Mail (IMAP)"));
    auto *incomingForm = new QFormLayout(incoming);
    m_imapHost = textField(QStringLiteral("imapHostField"), QString(), incoming);
    incomingForm->addRow(QStringLiteral("IMAP server"), m_imapHost);
    m_imapPort = portField(QStringLiteral("imapPortField"), incoming);
    incomingForm->addRow(QStringLiteral("Port"), m_imapPort);
    m_imapUsername = textField(QStringLiteral("imapUsernameField"), QString(), incoming);
    incomingForm->addRow(QStringLiteral("Username"), m_imapUsername);
    m_imapPassword = textField(QStringLiteral("imapPasswordField"), QString(), incoming);
    m_imapPassword->setEchoMode(QLineEdit::Password);
    incomingForm->addRow(m_model->passwordLabel(), m_imapPassword);
    m_imapSecurity = securityPicker(QStringLiteral("imapSecurityPicker"), incoming);
    incomingForm->addRow(QStringLiteral("Security"), m_imapSecurity);
    incomingForm->addRow(caption(
        QStringLiteral("Secure IMAP commonly uses port 993 with TLS. Use your provider\u2019s published values if they differ."),
        incoming));

    // Outgoing Mail (SMTP)
    auto *outgoing = section(QStringLiteral("Outgoing Mail (SMTP)"));
    auto *outgoingForm = new QFormLayout(outgoing);
    m_smtpHost = textField(QStringLiteral("smtpHostField"), QString(), outgoing);
    outgoingForm->addRow(QStringLiteral("SMTP server"), m_smtpHost);
    m_smtpPort = portField(QStringLiteral("smtpPortField"), outgoing);
    outgoingForm->addRow(QStringLiteral("Port"), m_smtpPort);
    m_smtpUsername = textField(QStringLiteral("smtpUsernameField"), QString(), outgoing);
    outgoingForm->addRow(QStringLiteral("Username"), m_smtpUsername);
    m_samePassword = new QCheckBox(QStringLiteral("Use the same password as incoming mail"), outgoing);
    m_samePassword->setObjectName(QStringLiteral("samePasswordSwitch"));
    outgoingForm->addRow(m_samePassword);
    m_smtpPassword = textField(QStringLiteral("smtpPasswordField"), QString(), outgoing);
    m_smtpPassword->setEchoMode(QLineEdit::Password);
    m_smtpPasswordRow = m_smtpPassword;
    // Added as a labelled row of the form so that refresh() can hide the field and its label
    // together. The field must stay a direct child of the group box, because refresh() finds the
    // form layout through its parent.
    outgoingForm->addRow(QStringLiteral("SMTP password or app password"), m_smtpPassword);
    m_smtpSecurity = securityPicker(QStringLiteral("smtpSecurityPicker"), outgoing);
    outgoingForm->addRow(QStringLiteral("Security"), m_smtpSecurity);
    outgoingForm->addRow(
        caption(QStringLiteral("Secure SMTP commonly uses port 465 with TLS or port 587 with STARTTLS."), outgoing));

    // Notes and what is missing
    auto *notes = section(QString());
    auto *notesColumn = new QVBoxLayout(notes);
    notesColumn->addWidget(caption(QStringLiteral("Pelmar requires encrypted TLS or STARTTLS connections. Passwords are "
                                                  "stored only in this Mac's Keychain; server settings contain no "
                                                  "passwords."),
                                   notes));
    // Icon and text share one container, so a single setVisible() shows or hides both.
    m_missing = new QWidget(notes);
    auto *missingRow = new QHBoxLayout(m_missing);
    missingRow->setContentsMargins(0, 0, 0, 0);
    auto *info = new QLabel(m_missing);
    info->setPixmap(PelmarIcons::icon(QStringLiteral("info.circle")).pixmap(14, 14));
    m_status = caption(QString(), m_missing);
    m_status->setObjectName(QStringLiteral("missingRequirements"));
    missingRow->addWidget(info, 0, Qt::AlignTop);
    missingRow->addWidget(m_status, 1);
    notesColumn->addWidget(m_missing);
    m_folderNotice = caption(QString(), notes);
    m_folderNotice->setObjectName(QStringLiteral("folderNotice"));
    // Stays hidden until finishAttempt() has a notice from the store to show.
    m_folderNotice->hide();
    notesColumn->addWidget(m_folderNotice);
    // Takes up spare height, so the groups stay at the top instead of spreading out.
    column->addStretch(1);
}

void IMAPAccountSetupView::fillFromModel()
{
    // Equal text is left alone because setText() moves the cursor to the end. When the address
    // rule fills other fields while the user types in the middle of the address, the address field
    // already matches the model and the cursor stays put.
    const auto put = [](QLineEdit *field, const QString &text) {
        if (field->text() != text)
            field->setText(text);
    };
    put(m_displayName, m_model->displayName());
    put(m_email, m_model->email());
    put(m_imapHost, m_model->imapHost());
    // With a US English locale 993 shows as "993" and 2525 as "2,525"; parsePort() reads both
    // back. The password fields are not filled here at all: their text comes only from the user.
    put(m_imapPort, QLocale().toString(m_model->imapPort()));
    put(m_imapUsername, m_model->imapUsername());
    put(m_smtpHost, m_model->smtpHost());
    put(m_smtpPort, QLocale().toString(m_model->smtpPort()));
    put(m_smtpUsername, m_model->smtpUsername());
    setSecurity(m_imapSecurity, m_model->imapSecurity());
    setSecurity(m_smtpSecurity, m_model->smtpSecurity());
    m_samePassword->setChecked(m_model->usesSamePassword());
}

// Works out the whole state afresh from m_saved, the model and the store's loading flag, so it can
// run after any change and in any order.
void IMAPAccountSetupView::refresh()
{
    const bool loading = m_store.isLoading();
    if (m_saved) {
        // Added, with a word about the server's folders still to read: the button closes.
        m_save->setText(QStringLiteral("Done"));
        m_save->setEnabled(true);
        return;
    }
    m_save->setText(loading ? QStringLiteral("Testing\u2026") : QStringLiteral("Test && Add"));
    m_save->setEnabled(m_model->isValid() && !loading);
    // setRowVisible() hides the label and closes the gap too, which hiding the field alone would
    // not do. The typed text stays in the hidden field.
    if (auto *form = qobject_cast<QFormLayout *>(m_smtpPassword->parentWidget()->layout()))
        form->setRowVisible(m_smtpPassword, !m_model->usesSamePassword());
    m_missing->setVisible(!m_model->isValid());
    m_status->setText(m_model->isValid() ? QString() : m_model->missingRequirementsDescription());
}

void IMAPAccountSetupView::save()
{
    // After a save that left a folder notice, the same button reads "Done", and a click closes the
    // sheet instead of saving again.
    if (m_saved) {
        accept();
        return;
    }
    // One attempt at a time. A cancelled attempt still counts until it has ended, since only
    // finishAttempt() resets the pointer.
    if (m_attempt)
        return;
    m_attempt = std::make_shared<StopSource>();
    QPointer<IMAPAccountSetupView> self(this);
    // A copy for the callback to compare with m_attempt. Both are set before the task starts, so
    // the comparison holds even if the task finishes at once.
    const std::shared_ptr<StopSource> attempt = m_attempt;
    // The model returns settings and credentials by value, so the attempt works on a snapshot and
    // later typing does not change what is being tested.
    startTask(runAttempt(self, QPointer<MailStore>(&m_store), attempt, m_model->configuration(),
                         m_model->credentials(), m_model->provider(), m_model->existingAccountID(),
                         [self, attempt](bool saved) {
                             // The result counts only while this attempt is still the sheet's
                             // current one.
                             if (self && self->m_attempt == attempt)
                                 self->finishAttempt(saved);
                         }));
}

void IMAPAccountSetupView::finishAttempt(bool saved)
{
    // Reset before the signal, so a receiver sees isTesting() as false and could start a new
    // attempt. After a failure the sheet stays open with its values, ready for another try.
    m_attempt.reset();
    emit attemptFinished(saved);
    if (saved) {
        m_saved = true;
        // The account works, but the user should know which folders the server lacks
        // before an archive or a Sent copy fails: the sheet stays until they have read it.
        const QString notice = m_store.imapSetupNotice();
        // The notice is worth showing only on a visible sheet; one that has closed in the meantime
        // must not wait for a click on "Done".
        if (!notice.isEmpty() && isVisible()) {
            m_folderNotice->setText(notice);
            m_folderNotice->show();
            refresh();
            return;
        }
        // A receiver of attemptFinished may have closed the sheet already, and this keeps it from
        // being closed a second time.
        if (isVisible())
            accept();
    }
}

void IMAPAccountSetupView::cancel()
{
    // This only asks for the stop. m_attempt remains set until runAttempt() resumes and reports
    // back.
    if (m_attempt)
        m_attempt->requestStop();
    // The next call can lead to the sheet being closed or even deleted, so members may be touched
    // afterwards only if this pointer is still set.
    QPointer<IMAPAccountSetupView> self(this);
    m_store.setImapAccountEditingID(std::nullopt);
    // Clearing the store's request may already have closed a reconnect sheet.
    if (self && isVisible())
        QDialog::reject();
}

// Escape and the window's close button arrive here in a QDialog, so they take the same path as the
// Cancel button. cancel() must call QDialog::reject() by its qualified name; a plain reject()
// would come back here and recurse without end.
void IMAPAccountSetupView::reject() { cancel(); }

// QDialog's accept() and reject() both end in this virtual method, which makes it the one place to
// tidy up.
void IMAPAccountSetupView::done(int result)
{
    // However the sheet closes, an attempt the store has not finished adds nothing, and no
    // password stays behind in the fields or the form.
    if (m_attempt && !m_saved)
        m_attempt->requestStop();
    // clear() does not emit textEdited, so the model is not told that the fields were emptied and
    // has to drop its own copies separately.
    for (QLineEdit *secret : {m_imapPassword, m_smtpPassword})
        secret->clear();
    m_model->clearPasswords();
    // Comes last because the base class hides the sheet and emits finished(); by the time
    // receivers run, the passwords have been cleared.
    QDialog::done(result);
}

} // namespace pelmar
