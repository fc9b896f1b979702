// Sending identities section: saves through SendingIdentityStore (the key into the secret
// store, the list into the user defaults); key files are read bounded off the GUI thread.
#include "views/settings/SendingIdentitiesSection.h"

#include "services/relay/SendingIdentityStore.h"
#include "stores/MailStore.h"
#include "views/settings/PickedFileReader.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/SettingsForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace pelmar {

// Builds a form that stores a sender address with its inbox and relay key, and lists the
// identities already stored. Edits and account changes end in updateButtons, which derives both
// buttons from the fields and two busy flags and then emits refreshed. A key reaches its field by
// typing or through importKey, keyFilePicked and parse; only save passes it on to
// SendingIdentityStore. Saving and file reading run as pane tasks, and their result handlers clear
// the busy flag before calling updateButtons, else the button would stay off.
std::optional<QString> SendingIdentityKeyFile::parse(const QByteArray &bytes)
{
    // Stateless makes a UTF-8 sequence cut off at the end of the bytes count as an error instead
    // of being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // decode returns a lazy object and the conversion to QString above does the work, so the error
    // can only be asked for after it.
    if (decoder.hasError())
        return std::nullopt;
    static const QString marker = QStringLiteral("RESEND_API_KEY=");
    for (const QString &line : text.split(u'\n')) {
        if (!line.startsWith(marker))
            continue;
        QString key = line.mid(marker.size());
        auto stripped = [](QChar c) {
            return c == u'"' || c == u'\'' || c == u' ' || c == u'\r' || c == u'\n';
        };
        // Take a rest of 7 characters: a quote, abc, a quote, a space and a carriage return. begin
        // stops at 1 and end goes from 7 to 4, so mid(1, 3) gives abc. A rest of stripped
        // characters only ends with begin equal to end, so neither loop reads outside the string.
        qsizetype begin = 0;
        qsizetype end = key.size();
        while (begin < end && stripped(key[begin]))
            ++begin;
        while (end > begin && stripped(key[end - 1]))
            --end;
        return key.mid(begin, end - begin);
    }
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(SendingIdentityStore::relayKeyPrefix))
        return trimmed;
    return std::nullopt;
}

namespace {

// Rethrows the stored exception so that its type can choose the text: an Error shows its own
// message, everything else the general sentence. The pointer must not be null, which
// rethrow_exception does not allow.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.message();
    } catch (...) {
    }
    return QStringLiteral("Enter a valid sender address and Resend API key.");
}

} // namespace

// The widgets are made before the change signals are connected and the first rebuilds run, because
// updateButtons uses the buttons and fields without a null check.
SendingIdentitiesSection::SendingIdentitiesSection(const SettingsPaneContext &context, QWidget *parent)
    : QGroupBox(QStringLiteral("Send from another address"), parent)
    , m_store(context.store)
    , m_identities(SendingIdentity::all(context.store.defaults()))
{
    setObjectName(QStringLiteral("sendingIdentitiesSection"));
    auto *column = new QVBoxLayout(this);
    m_rows = new QFormLayout;
    column->addLayout(m_rows);
    column->addWidget(makeSettingsNote(
        QStringLiteral("Use an address verified in Resend. Incoming mail must already forward to the inbox selected "
                       "below. This does not add a Google mailbox, and Resend's usage limits still apply."),
        this, QStringLiteral("sendingIdentitiesNote")));

    auto *fields = new QFormLayout;
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("sendingAddressField"));
    fields->addRow(QStringLiteral("Sending email address"), m_email);
    m_inbox = new QComboBox(this);
    m_inbox->setObjectName(QStringLiteral("receivingInboxPicker"));
    fields->addRow(QStringLiteral("Receiving inbox"), m_inbox);
    m_key = new QLineEdit(this);
    m_key->setObjectName(QStringLiteral("resendKeyField"));
    m_key->setEchoMode(QLineEdit::Password);
    fields->addRow(QStringLiteral("Resend API key"), m_key);
    column->addLayout(fields);

    m_import = new QPushButton(QStringLiteral("Import existing Resend key from file…"), this);
    m_import->setObjectName(QStringLiteral("importResendKeyButton"));
    connect(m_import, &QPushButton::clicked, this, &SendingIdentitiesSection::importKey);
    column->addWidget(m_import, 0, Qt::AlignLeft);
    auto *keyNote = makeSettingsNote(
        QStringLiteral("The key stays in this Mac’s Keychain and is used only to send through Resend. Use a sending-only "
                       "key restricted to this domain when available."),
        this, QStringLiteral("resendKeyNote"));
    keyNote->setForegroundRole(QPalette::WindowText);
    column->addWidget(keyNote);
    m_save = new QPushButton(QStringLiteral("Save sending address"), this);
    m_save->setObjectName(QStringLiteral("saveSendingAddressButton"));
    connect(m_save, &QPushButton::clicked, this, &SendingIdentitiesSection::save);
    column->addWidget(m_save, 0, Qt::AlignLeft);
    m_status = makeSettingsNote(QString(), this, QStringLiteral("sendingIdentityStatus"));
    m_status->setForegroundRole(QPalette::WindowText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setVisible(false);
    column->addWidget(m_status);

    for (QLineEdit *field : {m_email, m_key})
        connect(field, &QLineEdit::textChanged, this, &SendingIdentitiesSection::updateButtons);
    connect(m_inbox, &QComboBox::currentIndexChanged, this, &SendingIdentitiesSection::updateButtons);
    connect(&m_store, &MailStore::accountsChanged, this, &SendingIdentitiesSection::rebuildInboxes);
    rebuildRows();
    rebuildInboxes();
}

// The open dialog is found by its object name, so there is no pointer to reset when it deletes
// itself on closing; the result is null while none is open.
QFileDialog *SendingIdentitiesSection::keyDialog() const
{
    return findChild<QFileDialog *>(QStringLiteral("resendKeyFileDialog"));
}

void SendingIdentitiesSection::rebuildRows()
{
    // removeRow also deletes the row's label and value, so the labels of the previous build do not
    // stay behind as children of the section.
    while (m_rows->rowCount() > 0)
        m_rows->removeRow(0);
    for (const SendingIdentity &identity : m_identities) {
        auto *value = new QLabel(QStringLiteral("Replies arrive in ") + identity.accountID, this);
        value->setTextFormat(Qt::PlainText);
        value->setObjectName(QStringLiteral("sendingIdentityRow"));
        setSecondaryStyle(value);
        auto *label = new QLabel(identity.email, this);
        label->setTextFormat(Qt::PlainText);
        m_rows->addRow(label, value);
    }
}

void SendingIdentitiesSection::rebuildInboxes()
{
    const QString chosen = m_inbox->currentData().toString();
    // clear and addItem can change the current index; with signals on, updateButtons would run
    // against a half-filled list. The one call at the end replaces them.
    m_inbox->blockSignals(true);
    m_inbox->clear();
    m_inbox->addItem(QStringLiteral("Choose inbox"), QString());
    for (const MailAccount &account : m_store.accounts()) {
        if (account.provider == MailProvider::google && !account.isDemo)
            m_inbox->addItem(account.email, account.id);
    }
    // The choice is restored by account id, since its position may have moved. When that account
    // is gone findData gives -1, and max turns it into 0, the "Choose inbox" entry, which keeps
    // Save disabled.
    m_inbox->setCurrentIndex(std::max(0, m_inbox->findData(chosen)));
    m_inbox->blockSignals(false);
    updateButtons();
}

void SendingIdentitiesSection::updateButtons()
{
    m_save->setEnabled(!m_saving && !m_email->text().isEmpty() && !m_inbox->currentData().toString().isEmpty()
                       && !m_key->text().isEmpty());
    m_import->setEnabled(!m_importing);
    emit refreshed();
}

void SendingIdentitiesSection::setStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

void SendingIdentitiesSection::save()
{
    if (m_saving)
        return;
    SendingIdentity identity;
    identity.email = m_email->text().trimmed().toLower();
    identity.accountID = m_inbox->currentData().toString();
    const QString key = m_key->text().trimmed();
    // The keyring write runs on; the button waits for it so one save runs at a time.
    m_saving = true;
    updateButtons();
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine frame, while captures would die with this local object if save returns before
    // the write is done.
    auto saving = [](MailStore *store, SendingIdentity identity, QString key) -> QCoro::Task<void> {
        SendingIdentityStore identities(store->defaults(), store->secrets());
        auto task = identities.save(identity, key);
        co_await task;
    };
    runPaneTask(
        this, saving(&m_store, identity, key),
        [this] {
            m_saving = false;
            // The list is read back from the defaults rather than appended to, so the rows show
            // what is stored.
            m_identities = SendingIdentity::all(m_store.defaults());
            rebuildRows();
            m_key->clear();
            setStatus(QStringLiteral("Saved. Choose this address in the composer’s From menu."));
            updateButtons();
        },
        [this](std::exception_ptr failure) {
            m_saving = false;
            setStatus(describe(failure));
            updateButtons();
        });
}

void SendingIdentitiesSection::importKey()
{
    if (QFileDialog *open = keyDialog()) {
        open->raise();
        return;
    }
    auto *dialog = new QFileDialog(this, QStringLiteral("Import Resend Key"));
    dialog->setObjectName(QStringLiteral("resendKeyFileDialog"));
    dialog->setWindowFlag(Qt::Window, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            keyFilePicked(path);
    });
    dialog->show();
}

void SendingIdentitiesSection::keyFilePicked(const QString &path)
{
    m_importing = true;
    updateButtons();
    // Static, so the handlers below can use it without a capture after this method has returned.
    static const QString failed = QStringLiteral("Could not import a Resend key from that file.");
    // maximumBytes is 65536: a file of exactly that size is read, while one of 65537 bytes is
    // refused as too large and ends in the failure handler.
    runPaneTask(
        this, readPickedFile(path, SendingIdentityKeyFile::maximumBytes),
        [this](QByteArray bytes) {
            m_importing = false;
            if (const std::optional<QString> key = SendingIdentityKeyFile::parse(bytes)) {
                m_key->setText(*key);
                setStatus(QStringLiteral("Key loaded locally. Choose Save sending address to store it in Keychain."));
            } else {
                setStatus(failed);
            }
            updateButtons();
        },
        [this](std::exception_ptr) {
            m_importing = false;
            setStatus(failed);
            updateButtons();
        });
}

} // namespace pelmar
