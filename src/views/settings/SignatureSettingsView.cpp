// Signatures pane widgets over SignatureSettingsModel; the logo file is read and processed
// on a worker thread and the result lands only while the pane and its target remain.
#include "views/settings/SignatureSettingsView.h"

#include "platform/UserDefaults.h"
#include "services/relay/SendingIdentityStore.h"
#include "stores/MailStore.h"
#include "support/images/SignatureLogoProcessor.h"
#include "views/settings/PickedFileReader.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace pelmar {

namespace {

// Read and processed on a worker thread; an oversized file is refused by its size alone.
QCoro::Task<ProcessedSignatureLogo> loadLogo(QString path)
{
    // Declared outside the try block because the bytes are used after it. The path is a parameter
    // by value, so the coroutine keeps its own copy while it is suspended.
    QByteArray data;
    try {
        auto reading = readPickedFile(path, SignatureLogoProcessor::maximumInputBytes);
        data = co_await reading;
    } catch (const PickedFileError &error) {
        // The reader's size error is turned into the logo processor's own, so the message speaks
        // of logos. Other read errors go on unchanged to whoever awaits this task.
        if (error.kind() == PickedFileError::Kind::tooLarge)
            throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::fileTooLarge);
        throw;
    }
    const QString fileName = QFileInfo(path).fileName();
    // Carries either a logo or the exception that prevented it. Handing the exception over as data
    // keeps its type, which describe() needs to find the message.
    struct Outcome {
        std::optional<ProcessedSignatureLogo> logo;
        std::exception_ptr failure;
    };
    // Captures copies rather than references, so the worker does not depend on the coroutine's
    // frame. Qt shares the bytes and the string implicitly, which makes the copies cheap.
    QFuture<Outcome> future = QtConcurrent::run([data, fileName] {
        Outcome outcome;
        try {
            outcome.logo = SignatureLogoProcessor::process(data, fileName);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    // Resumes on this thread once the worker is done; the future is finished by then.
    Outcome outcome = co_await future;
    // Must come before the logo is taken out: the optional is empty exactly when a failure was
    // recorded.
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return *outcome.logo;
}

// An exception_ptr can be inspected only by throwing it again. An Error supplies its own message,
// anything else gets the general sentence. The pointer must not be null, as rethrowing a null one
// is undefined.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.message();
    } catch (...) {
    }
    return QStringLiteral("The file could not be read.");
}

} // namespace

// Builds the widgets once and connects them; from then on refresh() alone decides what they show.
// The model has no selection yet, so the pane starts in its empty state until showEvent() lets the
// model pick a target.
SignatureSettingsView::SignatureSettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.store)
    , m_model(context.store)
{
    setObjectName(QStringLiteral("signatureSettingsView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *formHost = new QWidget(this);
    // The form takes all the stretch, so the divider and the save bar added to this layout later
    // stay at the foot with their own height.
    outer->addWidget(formHost, 1);
    QVBoxLayout *form = makeSettingsForm(formHost);

    QGroupBox *account = addSettingsSection(form, QStringLiteral("Account"), QStringLiteral("signatureAccountSection"));
    auto *accountForm = new QFormLayout(account);
    m_picker = new QComboBox(account);
    m_picker->setObjectName(QStringLiteral("signatureTargetPicker"));
    accountForm->addRow(QStringLiteral("Email account"), m_picker);
    // activated comes only from the user's choice, not from setCurrentIndex(), so this handler
    // needs no m_refreshing check.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        m_model.select(m_picker->itemData(index).toString());
        refresh();
    });

    m_signatureSection = addSettingsSection(form, QStringLiteral("Signature"), QStringLiteral("signatureSection"));
    auto *signatureColumn = new QVBoxLayout(m_signatureSection);
    m_enabled = new QCheckBox(QStringLiteral("Automatically include this signature"), m_signatureSection);
    m_enabled->setObjectName(QStringLiteral("signatureEnabledToggle"));
    // toggled also fires when refresh() calls setChecked(). Without the check, a redraw would
    // write back into the model and start another redraw from within itself.
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (m_refreshing)
            return;
        m_model.setEnabled(on);
        refresh();
    });
    m_text = new QPlainTextEdit(m_signatureSection);
    m_text->setObjectName(QStringLiteral("signatureTextEditor"));
    m_text->setMinimumHeight(100);
    // At least 100 high, as the form's other rows keep their own height.
    m_text->setMaximumHeight(140);
    // textChanged fires for setPlainText() as well, hence the same check. While the user types,
    // the model receives the whole text each time.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (m_refreshing)
            return;
        m_model.setText(m_text->toPlainText());
        refresh();
    });
    signatureColumn->addWidget(m_enabled);
    signatureColumn->addWidget(m_text);

    m_logoSection = addSettingsSection(form, QStringLiteral("Logo"), QStringLiteral("signatureLogoSection"));
    auto *logoRow = new QHBoxLayout(m_logoSection);
    logoRow->setSpacing(18);
    m_preview = new QLabel(m_logoSection);
    m_preview->setObjectName(QStringLiteral("signatureLogoPreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFixedHeight(92);
    m_preview->setAutoFillBackground(false);
    m_preview->setStyleSheet(QStringLiteral("QLabel#signatureLogoPreview { border-radius: 12px; "
                                            "background: rgba(128,128,128,0.18); }"));
    logoRow->addWidget(m_preview, 0, Qt::AlignTop);
    auto *controls = new QVBoxLayout;
    controls->setSpacing(10);
    auto *buttons = new QHBoxLayout;
    m_choose = new QPushButton(m_logoSection);
    m_choose->setObjectName(QStringLiteral("chooseLogoButton"));
    m_choose->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    connect(m_choose, &QPushButton::clicked, this, &SignatureSettingsView::chooseLogo);
    m_remove = new QPushButton(QStringLiteral("Remove"), m_logoSection);
    m_remove->setObjectName(QStringLiteral("removeLogoButton"));
    connect(m_remove, &QPushButton::clicked, this, [this] {
        m_model.removeLogo();
        refresh();
    });
    buttons->addWidget(m_choose);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    controls->addLayout(buttons);

    m_logoDetails = new QWidget(m_logoSection);
    auto *details = new QVBoxLayout(m_logoDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    auto *widthRow = new QHBoxLayout;
    widthRow->addWidget(new QLabel(QStringLiteral("Width"), m_logoDetails));
    m_width = new QSlider(Qt::Horizontal, m_logoDetails);
    m_width->setObjectName(QStringLiteral("logoWidthSlider"));
    // In steps of ten: the slider counts tens.
    m_width->setRange(SignatureSettingsModel::minimumLogoWidth / SignatureSettingsModel::logoWidthStep,
                      SignatureSettingsModel::maximumLogoWidth / SignatureSettingsModel::logoWidthStep);
    // Turns slider positions back into pixels. The limits 60 and 300 become positions 6 and 30, so
    // position 14 stores a width of 140.
    connect(m_width, &QSlider::valueChanged, this, [this](int tens) {
        if (m_refreshing)
            return;
        m_model.setLogoWidth(tens * SignatureSettingsModel::logoWidthStep);
        refresh();
    });
    m_widthValue = new QLabel(m_logoDetails);
    m_widthValue->setObjectName(QStringLiteral("logoWidthValue"));
    m_widthValue->setFixedWidth(48);
    m_widthValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setRelativeFont(m_widthValue, SettingsText::caption);
    widthRow->addWidget(m_width, 1);
    widthRow->addWidget(m_widthValue);
    details->addLayout(widthRow);
    m_link = new QLineEdit(m_logoDetails);
    m_link->setObjectName(QStringLiteral("logoLinkField"));
    m_link->setPlaceholderText(QStringLiteral("Optional website link (https://…)"));
    // textEdited reports typing only, not setText(), so a redraw cannot come back through here and
    // turn an absent link into an empty one.
    connect(m_link, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_model.setLogoLink(text);
        refresh();
    });
    details->addWidget(m_link);
    m_linkInvalid = makeSettingsNote(QStringLiteral("Enter a complete http:// or https:// address."), m_logoDetails,
                                     QStringLiteral("logoLinkInvalidNote"));
    m_linkInvalid->setStyleSheet(QStringLiteral("color: #d70015;"));
    details->addWidget(m_linkInvalid);
    controls->addWidget(m_logoDetails);
    m_logoMessage = makeSettingsNote(QString(), m_logoSection, QStringLiteral("logoMessageLine"));
    controls->addWidget(m_logoMessage);
    controls->addStretch(1);
    logoRow->addLayout(controls, 1);

    m_note = makeSettingsNote(QStringLiteral("Signature text and logo are stored locally on this Mac and configured "
                                             "separately for each email account and sending address."),
                              formHost, QStringLiteral("signatureStorageNote"));
    form->addWidget(m_note);

    auto *empty = new QLabel(QStringLiteral("No Email Account"), formHost);
    empty->setObjectName(QStringLiteral("signatureEmptyState"));
    empty->setAlignment(Qt::AlignCenter);
    setRelativeFont(empty, SettingsText::title3, QFont::DemiBold);
    setSecondaryStyle(empty);
    m_emptyState = empty;
    form->addWidget(empty);
    form->addStretch(1);

    m_saveBar = new QFrame(this);
    m_saveBar->setObjectName(QStringLiteral("signatureSaveBar"));
    static_cast<QFrame *>(m_saveBar)->setFrameShape(QFrame::NoFrame);
    auto *divider = new QFrame(this);
    m_saveCheck = new QLabel(QStringLiteral("✓"), m_saveBar);
    m_saveCheck->setObjectName(QStringLiteral("signatureSaveCheck"));
    m_saveCheck->setStyleSheet(QStringLiteral("color: #1f9d3a;"));
    divider->setObjectName(QStringLiteral("signatureSaveBarDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);
    outer->addWidget(m_saveBar);
    auto *bar = new QHBoxLayout(m_saveBar);
    bar->setContentsMargins(20, 12, 20, 12);
    bar->setSpacing(12);
    m_revert = new QPushButton(QStringLiteral("Revert Changes"), m_saveBar);
    m_revert->setObjectName(QStringLiteral("revertChangesButton"));
    // Reverting is simply another load of the stored preference, so it also clears the logo and
    // save messages.
    connect(m_revert, &QPushButton::clicked, this, [this] {
        m_model.load();
        refresh();
    });
    m_saveStatus = new QLabel(m_saveBar);
    m_saveStatus->setObjectName(QStringLiteral("signatureSaveStatus"));
    m_saveStatus->setTextFormat(Qt::PlainText);
    setRelativeFont(m_saveStatus, SettingsText::caption);
    m_saveButton = new QPushButton(QStringLiteral("Save Signature"), m_saveBar);
    m_saveButton->setObjectName(QStringLiteral("saveSignatureButton"));
    setProminentStyle(m_saveButton);
    connect(m_saveButton, &QPushButton::clicked, this, &SignatureSettingsView::save);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    shortcut->setObjectName(QStringLiteral("saveSignatureShortcut"));
    // The shortcut works only while the focus is inside this pane, which leaves the same keys free
    // elsewhere in the window. On macOS, Qt maps its control modifier to the Command key.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &SignatureSettingsView::save);
    bar->addWidget(m_revert);
    bar->addStretch(1);
    bar->addWidget(m_saveCheck);
    bar->addWidget(m_saveStatus);
    bar->addWidget(m_saveButton);
    m_divider = divider;

    followRelativeFonts(this);
    // The model keeps its selected key through this; only the rows and the widgets are renewed.
    connect(&m_store, &MailStore::accountsChanged, this, [this] {
        rebuildPicker();
        refresh();
    });
    // The draft is not reloaded when stored preferences change. The redraw is needed because
    // hasChanges() and the buttons depend on the comparison with the store.
    connect(&m_store, &MailStore::signaturePreferencesChanged, this, &SignatureSettingsView::refresh);
    // Sending identities live in the user defaults, which report every changed key; only a change
    // of the identity list alters the picker's rows.
    connect(&m_store.defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == SendingIdentityStore::listKey)
            rebuildPicker();
    });
    // The rows must exist before refresh(), which looks up the selected key among them.
    rebuildPicker();
    refresh();
}

// Finds the dialog by the object name that chooseLogo() gives it. No pointer is kept, so none can
// dangle after the dialog deletes itself on closing.
QFileDialog *SignatureSettingsView::logoDialog() const
{
    return findChild<QFileDialog *>(QStringLiteral("signatureLogoDialog"));
}

void SignatureSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Since appear() reloads the stored preference, acting on them would throw away an
    // unsaved draft.
    if (event->spontaneous())
        return;
    // Runs first because it may pick the target that the two calls after it display.
    m_model.appear();
    rebuildPicker();
    refresh();
}

void SignatureSettingsView::rebuildPicker()
{
    // Clearing and refilling move the current index several times; the picker's signals are held
    // back until the final row is set.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    for (const SignatureSettingsModel::Target &target : SignatureSettingsModel::targets(m_store))
        m_picker->addItem(target.title, target.key);
    // Adding the first row to an empty box selects it, so the index is set explicitly in every
    // case. It is -1, showing no choice, when no key is selected or when the key has no row.
    m_picker->setCurrentIndex(m_model.selectedKey() ? m_picker->findData(*m_model.selectedKey()) : -1);
}

void SignatureSettingsView::chooseLogo()
{
    if (!m_model.selectedKey())
        return;
    // One dialog at a time: a second click brings the open one forward instead of creating
    // another.
    if (QFileDialog *open = logoDialog()) {
        open->raise();
        return;
    }
    // Free-standing and not modal: the pane stays usable while it is open.
    auto *dialog = new QFileDialog(this, QStringLiteral("Choose Signature Logo"));
    dialog->setObjectName(QStringLiteral("signatureLogoDialog"));
    dialog->setWindowFlag(Qt::Window, true);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // The dialog frees itself when closed; until then the pane is its parent and would delete it
    // along with itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Logo"));
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif)"));
    // The target is fixed when the dialog opens. As the dialog does not block the pane, the user
    // may select another target meanwhile, and applyLogo() then drops the logo because the keys
    // differ.
    const QString key = *m_model.selectedKey();
    connect(dialog, &QFileDialog::fileSelected, this, [this, key](const QString &path) {
        if (!path.isEmpty())
            logoPicked(key, path);
    });
    dialog->show();
}

// Starts the load and returns without waiting for it. A finished logo goes into the draft only, so
// the user still has to save it, and both outcomes end in a redraw.
void SignatureSettingsView::logoPicked(const QString &key, const QString &path)
{
    runPaneTask(
        this, loadLogo(path),
        [this, key](ProcessedSignatureLogo logo) {
            m_model.applyLogo(key, logo);
            refresh();
        },
        [this](std::exception_ptr failure) {
            m_model.logoFailed(describe(failure));
            refresh();
        });
}

void SignatureSettingsView::save()
{
    // Checked here and not only through the button's enabled state, because the keyboard shortcut
    // calls this function directly.
    if (!m_model.canSave())
        return;
    // The result can be ignored: the model has recorded a confirmation or a failure, and refresh()
    // shows it.
    m_model.save();
    refresh();
}

// Copies the model's whole state into the widgets and changes nothing in the model. Every handler
// calls it after its change, so a new piece of state needs to be shown only here. An early return
// added to it would have to clear m_refreshing, or later edits of the text, checkbox and slider
// would be ignored.
void SignatureSettingsView::refresh()
{
    m_refreshing = true;
    const bool hasTarget = m_model.selectedKey().has_value();
    const SignaturePreference &draft = m_model.draft();
    m_signatureSection->setVisible(hasTarget);
    m_logoSection->setVisible(hasTarget);
    m_note->setVisible(hasTarget);
    m_emptyState->setVisible(!hasTarget);
    m_saveBar->setVisible(hasTarget);
    m_divider->setVisible(hasTarget);
    {
        // As in rebuildPicker(), a key without a row gives -1 and the box shows no choice.
        const int index = hasTarget ? m_picker->findData(*m_model.selectedKey()) : -1;
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(index);
    }

    m_enabled->setChecked(draft.isEnabled);
    // Replacing the text resets the cursor and the undo history. During typing the draft already
    // equals the editor's text, so the comparison leaves the editor alone.
    if (m_text->toPlainText() != draft.text)
        m_text->setPlainText(draft.text);

    // Stands for the presence of logo bytes, not for a readable picture. Bytes that Qt cannot
    // decode give the "No logo" preview, while Remove and the details stay available.
    const bool hasLogo = draft.logoData.has_value();
    QImage image;
    if (hasLogo)
        image.loadFromData(*draft.logoData);
    if (!image.isNull()) {
        // The preview is capped at 210, so a logo of 300 is previewed at 210 while the width label
        // still reads 300 px.
        const int width = std::min(SignatureSettingsModel::shownWidth(draft), SignatureSettingsModel::maximumPreviewWidth);
        // Keeps the label at least one pixel wide, even for a stored width of zero or less.
        m_preview->setFixedWidth(std::max(width, 1));
        // The picture is fitted into a box of that width and 92 high. At width 140, a 400 by 200
        // logo becomes 140 by 70, but a square one is limited by the height and becomes 92 by 92.
        m_preview->setPixmap(QPixmap::fromImage(image.scaled(QSize(width, 92), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        m_preview->setFixedWidth(150);
        m_preview->setPixmap(QPixmap());
        // A label holds either a picture or a text, so this text also replaces any earlier
        // preview.
        m_preview->setText(QStringLiteral("No logo"));
    }
    m_choose->setText(hasLogo ? QStringLiteral("Replace Logo") : QStringLiteral("Choose Logo"));
    m_remove->setVisible(hasLogo);
    m_logoDetails->setVisible(hasLogo);
    {
        // Division by the step drops the remainder: a stored 145 sits at position 14, and a stored
        // 400 is clamped to 300 and sits at 30. With the signal held back, that rounded position
        // does not return to the draft as 140 or 300.
        const int width = SignatureSettingsModel::shownWidth(draft);
        const QSignalBlocker blocker(m_width);
        // Shown at its end when stored outside the range; the stored value stays as it is.
        m_width->setValue(std::clamp(width, SignatureSettingsModel::minimumLogoWidth, SignatureSettingsModel::maximumLogoWidth)
                          / SignatureSettingsModel::logoWidthStep);
    }
    m_widthValue->setText(SignatureSettingsModel::widthText(draft));
    const QString link = draft.logoLinkURL.value_or(QString());
    // Setting the text moves the cursor to the end, which would disturb typing in the middle of a
    // link, so it happens only when field and draft differ.
    if (m_link->text() != link)
        m_link->setText(link);
    m_linkInvalid->setVisible(SignatureSettingsModel::hasInvalidLogoLink(draft));

    // An error takes precedence over a status; with neither, the line explains the accepted
    // formats.
    if (m_model.logoError()) {
        m_logoMessage->setText(*m_model.logoError());
        m_logoMessage->setStyleSheet(QStringLiteral("color: #d70015;"));
    } else {
        m_logoMessage->setText(m_model.logoStatus().value_or(
            QStringLiteral("PNG, JPEG, or GIF up to 50 MB. Larger files are automatically resized and compressed for email.")));
        // Removes the red left by an earlier error before the secondary style is applied.
        m_logoMessage->setStyleSheet(QString());
        setSecondaryStyle(m_logoMessage);
    }

    const bool changes = m_model.hasChanges();
    m_saveCheck->setVisible(!m_model.saveFailure() && m_model.saveConfirmation());
    m_revert->setEnabled(changes);
    m_saveButton->setEnabled(m_model.canSave());
    // One line serves four states, in order of precedence: failure, confirmation, unsaved changes,
    // and nothing to say.
    if (m_model.saveFailure()) {
        m_saveStatus->setText(*m_model.saveFailure());
        m_saveStatus->setStyleSheet(QStringLiteral("color: #d70015;"));
    } else if (m_model.saveConfirmation()) {
        m_saveStatus->setText(*m_model.saveConfirmation());
        m_saveStatus->setStyleSheet(QStringLiteral("color: #1f9d3a;"));
    } else if (changes) {
        m_saveStatus->setText(QStringLiteral("Unsaved changes"));
        m_saveStatus->setStyleSheet(QString());
        setSecondaryStyle(m_saveStatus);
    } else {
        m_saveStatus->clear();
    }
    m_refreshing = false;
    // Emitted after the flag is cleared, so a listener that edits a widget in response still
    // reaches the model.
    emit refreshed();
}

} // namespace pelmar
