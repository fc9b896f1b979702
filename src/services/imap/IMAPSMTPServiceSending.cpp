// Sending from an IMAP/SMTP account: the message composed once, submitted over SMTP to
// its checked envelope, then a copy appended to the Sent folder (logged, never fatal).
#include "services/imap/IMAPSMTPServiceCore.h"

#include "platform/Logging.h"
#include "services/imap/MailClientError.h"
#include "support/mime/MIMEBuilder.h"
#include "support/mime/RecipientListSplitter.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace pelmar {

namespace {

bool isAddress(const QString &address)
{
    // Printable, no white space (Unicode's too: a no-break space would go out in RCPT TO)
    // or characters that end an address in a header or an SMTP command; exactly one "@"
    // with text on both sides.
    static const QRegularExpression expression(
        QStringLiteral(R"(^[^\s<>()\[\],;:"\\@\x{0}-\x{1f}\x{7f}]+@[^\s<>()\[\],;:"\\@\x{0}-\x{1f}\x{7f}]+$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = expression.match(address);
    return match.hasMatch();
}

// The phrase before "<address>": quoted strings may hold anything but a line break;
// outside them nothing that belongs to an address or ends a header line.
bool isDisplayName(QStringView phrase)
{
    bool inQuote = false, escaped = false;
    for (const QChar c : phrase) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
        if (inQuote) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inQuote = false;
        } else if (c == u'"') {
            inQuote = true;
        } else if (c == u'<' || c == u'>' || c == u'@' || c == u':' || c == u';') {
            return false;
        }
    }
    return true;
}

QString invalidAddressText(const QString &piece)
{
    return QStringLiteral("\"%1\" is not a valid e-mail address.").arg(piece.simplified());
}

// The display name as a header phrase: a quoted string for plain ASCII, an encoded word
// otherwise; never a line break.
QString fromHeaderValue(const QString &displayName, const QString &email)
{
    QString name = displayName;
    name.replace(u'\r', u' ').replace(u'\n', u' ');
    name = name.trimmed();
    if (name.isEmpty())
        return email;
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return u'"' + name + QStringLiteral("\" <") + email + u'>';
    }
    return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(name.toUtf8().toBase64()) + QStringLiteral("?= <")
        + email + u'>';
}

// The left part of the Message-ID. Every attempt at one message (one delivery identifier)
// carries the same Message-ID, so a recipient who got an attempt whose reply was lost sees a
// retry as that same message. The identifier goes in hashed: the relay uses it as its key.
QByteArray messageIDLocalPart(const OutgoingMessage &message)
{
    if (message.deliveryID && !message.deliveryID->isEmpty()) {
        static const QUuid space(QStringLiteral("6f1d3c2e-4b8a-4f57-9c61-2d0e8a7b5c34"));
        return QUuid::createUuidV5(space, *message.deliveryID).toByteArray(QUuid::WithoutBraces);
    }
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// The message checked and ready to be written; its bytes are written once the server has
// said whether it takes 8-bit data.
struct ComposedMessage
{
    OutgoingMessage message;
    QByteArray head;
    QString fromValue;
    QByteArray delivered; // without Bcc: what the recipients receive
    QByteArray sentCopy;  // with Bcc, for the sender's own Sent folder
    QList<QString> recipients;
    QString from;

    void write(MIMEBuilder::BodyEncoding encoding)
    {
        delivered = head + MIMEBuilder::mimeMessageData(fromValue, message, MIMEBuilder::BccHeader::Omit, {}, encoding);
        sentCopy = head + MIMEBuilder::mimeMessageData(fromValue, message, MIMEBuilder::BccHeader::Include, {}, encoding);
    }
};

ComposedMessage compose(OutgoingMessage message, const MailAccount &account)
{
    ComposedMessage composed;
    const QString from = account.email.trimmed();
    if (!isAddress(from))
        throw MailClientError(MailClientError::Kind::refused, invalidAddressText(from));
    composed.from = from;
    for (QString *list : {&message.to, &message.cc, &message.bcc}) {
        composed.recipients.append(IMAPSMTPService::addresses(*list));
        // In a header a ";" ends a group: the recipients the user typed with semicolons
        // are written with commas, as the header's syntax wants.
        *list = RecipientListSplitter::split(*list).join(QStringLiteral(", "));
    }
    if (composed.recipients.isEmpty())
        throw MailClientError(MailClientError::Kind::refused, QStringLiteral("The message has no recipients."));
    if (message.inReplyTo && message.inReplyTo->trimmed().isEmpty())
        message.inReplyTo.reset();

    const QString domain = from.section(u'@', 1);
    composed.head = "Date: "
        + QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
        + " +0000\r\nMessage-ID: <" + messageIDLocalPart(message) + '@' + domain.toUtf8() + ">\r\n";
    // The builder writes its From value as given; ours is already a header-safe mailbox.
    composed.fromValue = fromHeaderValue(account.displayName, from);
    composed.message = std::move(message);
    return composed;
}

// \Answered after a reply, $Forwarded after a forward where the folder keeps keywords, as
// other mail programs mark them. Nothing of it may fail the send or its Sent copy.
void markOriginal(IMAPSMTPService::Job &job, const IMAPMessageIdentifier &original, bool forwarded)
{
    try {
        const IMAPSelection selection = job.selectToOpen(original);
        const QString flag = forwarded ? QStringLiteral("$Forwarded") : QStringLiteral("\\Answered");
        if (forwarded && !selection.keepsKeyword(flag))
            return;
        job.server->storeFlag(original.uid, flag, true);
    } catch (const IMAPAccountError &) {
        // The original's folder was renumbered: its UID may name another message now.
    } catch (const MailClientError &error) {
        if (error.kind() != MailClientError::Kind::refused)
            throw;
        qCWarning(lcIMAPSMTP).noquote() << "The original of a sent reply or forward could not be marked:"
                                        << error.message();
    }
}

} // namespace

QList<QString> IMAPSMTPService::addresses(const QString &recipients)
{
    // The same quote-aware split as every other sending path: commas and semicolons both
    // separate recipients. A piece with a line break inside is refused, never sent on.
    QList<QString> pieces;
    try {
        pieces = RecipientListSplitter::splitForSending(recipients);
    } catch (const RecipientLineBreakError &error) {
        throw MailClientError(MailClientError::Kind::refused, error.message());
    }
    QList<QString> result;
    for (const QString &piece : std::as_const(pieces)) {
        QString address = piece;
        if (piece.endsWith(u'>')) {
            // The last "<" outside a quoted display name opens the address.
            qsizetype open = -1;
            bool inQuote = false, escaped = false;
            for (qsizetype i = 0; i < piece.size(); ++i) {
                const QChar c = piece[i];
                if (inQuote) {
                    if (escaped)
                        escaped = false;
                    else if (c == u'\\')
                        escaped = true;
                    else if (c == u'"')
                        inQuote = false;
                } else if (c == u'"') {
                    inQuote = true;
                } else if (c == u'<') {
                    open = i;
                }
            }
            if (open < 0 || !isDisplayName(piece.first(open)))
                throw MailClientError(MailClientError::Kind::refused, invalidAddressText(piece));
            address = piece.sliced(open + 1, piece.size() - open - 2);
        }
        if (!isAddress(address))
            throw MailClientError(MailClientError::Kind::refused, invalidAddressText(piece));
        result.append(address);
    }
    return result;
}

QCoro::Task<DeliveryReport> IMAPSMTPService::send(OutgoingMessage message, MailAccount from, StopToken stop)
{
    const QString accountID = from.id;
    const std::optional<IMAPAccountConfiguration> configuration = m_configurations.configuration(accountID);
    if (!configuration)
        throw IMAPAccountError::missingConfiguration();
    QCoro::Task<std::optional<IMAPAccountCredentials>> loading = m_credentials.load(accountID);
    const std::optional<IMAPAccountCredentials> credentials = co_await loading;
    if (!credentials)
        throw IMAPAccountError::missingCredentials();
    stop.throwIfStopped();

    const auto composed = std::make_shared<ComposedMessage>(compose(std::move(message), from));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    StopCallback onStop = stop.onStop([cancel] { cancel->store(true); });
    {
        auto worker = std::make_unique<SerialWorker>(QStringLiteral("SMTP connection"));
        const IMAPAccountConfiguration settings = *configuration;
        const QString password = credentials->smtpPassword;
        const Options options = m_options;
        QCoro::Task<bool> submitting = worker->run([settings, password, options, cancel, composed]() -> bool {
            SMTPConnection smtp(settings.smtpHost, settings.smtpPort, settings.smtpSecurity, options.transport,
                                options.smtp, cancel);
            try {
                smtp.connect();
                smtp.login(settings.smtpUsername, password);
                // A server without 8BITMIME gets nothing but ASCII: 8-bit text sent as it is
                // may be cut to 7 bits or refused on its way.
                composed->write(smtp.offers8BitMIME() ? MIMEBuilder::BodyEncoding::eightBit
                                                      : MIMEBuilder::BodyEncoding::sevenBit);
                smtp.send(composed->from, composed->recipients, composed->delivered);
                smtp.disconnect();
            } catch (...) {
                smtp.disconnect();
                throw;
            }
            return true;
        });
        co_await submitting;
    }

    // Delivered: from here on nothing may turn the send into a failure, but the user hears
    // when the copy the Sent folder should hold was not kept.
    DeliveryReport report;
    // The original of a reply or forward from this same account: its identifier names a
    // message of this account's server only.
    std::optional<IMAPMessageIdentifier> original;
    if (composed->message.originalMessageID && composed->message.originalAccountID == accountID) {
        try {
            original = IMAPMessageIdentifier::parse(*composed->message.originalMessageID);
        } catch (const IMAPAccountError &) {
        }
    }
    const bool forwarded = composed->message.forwardsOriginal;
    try {
        const QByteArray copy = composed->sentCopy;
        std::function<bool(Job &)> appending = [copy, original, forwarded](Job &job) {
            if (original)
                markOriginal(job, *original, forwarded);
            const IMAPFolderMap folders = job.folders();
            if (!folders.has(IMAPFolderRole::sent))
                return false;
            job.server->append(folders.sent, copy, {QStringLiteral("\\Seen")}, QDateTime::currentDateTimeUtc());
            return true;
        };
        QCoro::Task<bool> saving = withIMAP<bool>(accountID, StopToken{}, std::move(appending));
        if (!co_await saving)
            report.notice = QStringLiteral("The message was delivered, but no copy was kept because Pelmar found no "
                                           "Sent folder on this account's mail server.");
    } catch (...) {
        const QString reason = userMessage(std::current_exception());
        qCCritical(lcIMAPSMTP).noquote() << "Message delivered but Sent copy could not be saved for"
                                         << privateAccountName(accountID) + u':' << reason;
        report.notice =
            QStringLiteral("The message was delivered, but its copy could not be kept in the Sent folder: ") + reason;
    }
    co_return report;
}

} // namespace pelmar
