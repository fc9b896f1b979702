// One SMTP submission session over libetpan, blocking, for one worker thread: connect
// (implicit TLS or STARTTLS), log in, and send one message to its envelope recipients.
#include "services/imap/SMTPConnection.h"

#include "services/imap/MailClientError.h"

#include <algorithm>

#include <libetpan/libetpan.h>

// Exported by libetpan though missing from its headers: one command line out, one reply
// in. They let PLAIN and LOGIN run without Cyrus SASL, whose mechanism plug-ins are an
// optional package that a machine may well lack.
extern "C" int mailsmtp_send_command_private(mailsmtp *session, char *command);
// The result is the reply's code, with zero taken by command() as a lost stream. The reply's text
// is then found in the session's response field.
extern "C" int mailsmtp_read_response(mailsmtp *session);

namespace pelmar {

namespace {

// Makes a server's reply fit for an error message: control characters go, line breaks included, so
// the lines of a longer reply run together. The cut at 300 counts UTF-16 units and comes before
// the trim. A null pointer gives an empty string, which callers take as "no reason given".
QString serverText(const char *value)
{
    QString result;
    for (const QChar c : QString::fromUtf8(value ? value : "")) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            result.append(c);
        if (result.size() >= 300)
            break;
    }
    return result.trimmed();
}

// The address is put between angle brackets on a command line, so a character that could close the
// bracket or end the line is refused, not escaped. Characters outside ASCII pass as UTF-8; send()
// decides whether the server takes them.
QByteArray envelopeAddress(const QString &address)
{
    QByteArray bytes = address.toUtf8();
    for (const char c : bytes) {
        if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == ' ' || c == '\0')
            throw MailClientError(MailClientError::Kind::refused,
                                  QStringLiteral("\"%1\" is not a valid e-mail address.").arg(address.simplified()));
    }
    return bytes;
}

} // namespace

SMTPConnection::SMTPConnection(QString host, int port, MailServerSecurity security, MailTransportOptions options,
                               SMTPTimeouts timeouts, CancelFlag cancel)
    : m_host(std::move(host))
    , m_port(port)
    , m_security(security)
    , m_options(std::move(options))
    , m_timeouts(timeouts)
    , m_cancel(std::move(cancel))
{
}

// disconnect() clears m_session, so a session it has already freed is not freed again here.
SMTPConnection::~SMTPConnection()
{
    if (m_session)
        mailsmtp_free(m_session);
}

// Turns a libetpan error code into the exception callers see; every path throws. Cancellation is
// tested first because a cancelled wait reaches libetpan as an ordinary stream error and would be
// reported as a lost connection.
void SMTPConnection::fail(int code, const QString &what) const
{
    using Kind = MailClientError::Kind;
    if (m_cancel && m_cancel->load())
        throw CancelledError();
    if (code == MAILSMTP_ERROR_STREAM || code == MAILSMTP_ERROR_CONNECTION_REFUSED) {
        // The code says only that the stream failed; the status says why. It is shared with the
        // transport and outlives it, so it can be read even when libetpan has already freed the
        // stream.
        if (m_status && m_status->refusal != MailResponseGuard::Refusal::none)
            throw MailClientError(Kind::protocol, QStringLiteral("The SMTP server %1 sent a response larger than "
                                                                 "Pelmar accepts, so Pelmar closed the connection.")
                                                      .arg(m_host));
        if (m_status && m_status->timedOut)
            throw MailClientError(Kind::timeout, QStringLiteral("The SMTP server %1 did not answer in time.").arg(m_host));
        throw MailClientError(Kind::connection,
                              QStringLiteral("The connection to the SMTP server %1 was lost.").arg(m_host));
    }
    if (code == MAILSMTP_ERROR_MEMORY)
        throw std::bad_alloc();
    // What remains is treated as the server's own refusal, explained with its last reply where
    // there is one.
    const QString reason = m_session ? serverText(m_session->response) : QString();
    throw MailClientError(Kind::refused, reason.isEmpty()
                                             ? QStringLiteral("The SMTP server refused to %1.").arg(what)
                                             : QStringLiteral("The SMTP server refused to %1: %2").arg(what, reason));
}

void SMTPConnection::hello()
{
    // Cleared first because connect() calls this twice around STARTTLS: an extension named only
    // before TLS must not count afterwards, and the HELO path below returns without setting either
    // flag.
    m_offers8BitMIME = false;
    m_offersSMTPUTF8 = false;
    const int code = mailesmtp_ehlo(m_session);
    if (code == MAILSMTP_ERROR_NOT_IMPLEMENTED) {
        if (const int plain = mailsmtp_helo(m_session); plain != MAILSMTP_NO_ERROR)
            fail(plain, QStringLiteral("greet Pelmar"));
        return;
    }
    if (code != MAILSMTP_NO_ERROR)
        fail(code, QStringLiteral("greet Pelmar"));
    m_offers8BitMIME = (m_session->esmtp & MAILSMTP_ESMTP_8BITMIME) != 0;
    // libetpan keeps the greeting's lines, one extension each, but knows no SMTPUTF8.
    for (const QByteArray &line : QByteArray(m_session->response ? m_session->response : "").split('\n')) {
        // Only the first word of a line names the extension, so parameters after it do not matter,
        // nor does letter case.
        if (line.trimmed().split(' ').first().compare("SMTPUTF8", Qt::CaseInsensitive) == 0)
            m_offersSMTPUTF8 = true;
    }
}

// Builds the session in a fixed order: TCP, TLS at once if implicit, the response guard, the
// server's greeting, then EHLO. With STARTTLS the handshake follows that EHLO and a second one is
// sent. After a failure the session may still exist, and disconnect() or the destructor frees it.
void SMTPConnection::connect()
{
    auto transport = std::make_unique<MailTransport>(m_host, m_port, m_options, m_cancel);
    transport->connect();
    if (m_security == MailServerSecurity::implicitTLS)
        transport->startTLS();
    // Bounds a reply's lines and the whole reply (libetpan keeps a reply whole).
    transport->guardResponses(MailResponseGuard::Protocol::smtp);
    // A plain pointer kept for setting budgets and starting TLS later: adopt() below hands
    // ownership to the libetpan stream. It is valid only as long as that stream, hence the resets
    // to null further down.
    m_transport = transport.get();
    m_status = transport->status();

    m_session = mailsmtp_new(0, nullptr);
    if (!m_session)
        throw std::bad_alloc();
    mailstream_low *low = MailTransport::adopt(std::move(transport));
    mailstream *stream = mailstream_new(low, 8192);
    if (!stream) {
        // No stream has taken over the low-level one yet, so it is freed by hand; its driver
        // deletes the transport with it.
        mailstream_low_free(low);
        m_transport = nullptr;
        throw std::bad_alloc();
    }
    const int connected = mailsmtp_connect(m_session, stream);
    if (connected != MAILSMTP_NO_ERROR) {
        // libetpan may drop the stream when the greeting fails, and the transport goes with it. A
        // null stream is the sign that m_transport now dangles.
        if (!m_session->stream)
            m_transport = nullptr;
        fail(connected, QStringLiteral("accept the connection"));
    }
    hello();
    if (m_security == MailServerSecurity::startTLS) {
        // Stops here instead of carrying on in the clear, since login() does not itself check for
        // TLS.
        if (!(m_session->esmtp & MAILSMTP_ESMTP_STARTTLS))
            throw MailClientError(MailClientError::Kind::tls,
                                  QStringLiteral("The SMTP server %1 does not offer STARTTLS, so Pelmar did not sign "
                                                 "in over the unencrypted connection.")
                                      .arg(m_host));
        const int code = mailesmtp_starttls(m_session);
        // Nothing the server sent before the switch may be read as if it came over TLS.
        if (m_session->stream && m_session->stream->read_buffer_len > 0) {
            // These bytes were already taken from the transport into libetpan's buffer. startTLS()
            // changes only the transport beneath, so they would survive the handshake and be read
            // as the answer to the second EHLO.
            m_session->stream->read_buffer_len = 0;
            throw MailClientError(MailClientError::Kind::tls,
                                  QStringLiteral("The SMTP server %1 sent data before the secure connection was set "
                                                 "up, so Pelmar closed the connection.")
                                      .arg(m_host));
        }
        if (code != MAILSMTP_NO_ERROR)
            fail(code, QStringLiteral("start TLS"));
        // The libetpan stream stays the same: once the handshake has set up TLS, the transport's
        // read and write go through it. A failure throws its own error from here, without passing
        // through fail().
        m_transport->startTLS();
        // Everything learned before TLS is forgotten and asked again.
        hello();
    }
}

// Sends one line and returns the server's reply code, whatever it is, for the caller to judge;
// only a lost connection throws. The line must hold no line break of its own, since the one added
// here ends the command. Callers pass fixed words, Base64 or an address checked by
// envelopeAddress().
int SMTPConnection::command(const QByteArray &line, const QString &what)
{
    QByteArray text = line + "\r\n";
    if (mailsmtp_send_command_private(m_session, text.data()) != MAILSMTP_NO_ERROR)
        fail(MAILSMTP_ERROR_STREAM, what);
    const int code = mailsmtp_read_response(m_session);
    if (code == 0)
        fail(MAILSMTP_ERROR_STREAM, what);
    return code;
}

void SMTPConnection::login(const QString &user, const QString &password)
{
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QString signIn = QStringLiteral("sign in");
    int code = 0;
    // PLAIN needs one command: an empty identity, the user and the password, separated by zero
    // bytes. User "a" with password "b" is 00 61 00 62, sent as "AGEAYg==".
    if (m_session->auth & MAILSMTP_AUTH_PLAIN) {
        // Base64 carries the password: no byte of it can end the command line.
        code = command("AUTH PLAIN " + (QByteArray(1, '\0') + userBytes + '\0' + passwordBytes).toBase64(), signIn);
    } else if (m_session->auth & MAILSMTP_AUTH_LOGIN) {
        // LOGIN asks for the user and then the password, each with a 334. Any other code skips the
        // remaining steps and falls to the check for 235, so the password is not sent once the
        // user name has been refused.
        code = command("AUTH LOGIN", signIn);
        if (code == 334)
            code = command(userBytes.toBase64(), signIn);
        if (code == 334)
            code = command(passwordBytes.toBase64(), signIn);
    } else {
        // This returns libetpan's own codes, not SMTP replies, so the result is settled inside
        // this branch and must not reach the comparison with 235.
        const int sasl = mailsmtp_auth(m_session, userBytes.constData(), passwordBytes.constData());
        if (sasl == MAILSMTP_NO_ERROR)
            return;
        if (sasl == MAILSMTP_ERROR_STREAM || sasl == MAILSMTP_ERROR_MEMORY)
            fail(sasl, QStringLiteral("sign in"));
        throw MailClientError(MailClientError::Kind::refused,
                              QStringLiteral("The SMTP server %1 offers no sign-in method Pelmar supports.").arg(m_host));
    }
    // 235 is SMTP's code for a successful sign-in. Lost connections have already thrown in
    // command(), so anything else is an answer from the server and its text is worth showing.
    if (code == 235)
        return;
    const QString reason = serverText(m_session->response);
    throw MailClientError(MailClientError::Kind::refused,
                          reason.isEmpty() ? QStringLiteral("The SMTP server refused the login.")
                                           : QStringLiteral("The SMTP server refused the login: %1").arg(reason));
}

// Sends one message: MAIL FROM, one RCPT for each recipient, DATA, then the content. connect()
// must have succeeded first, as the extension flags and m_transport come from it. The checks up to
// the first command need no server, so a failure there leaves the session untouched.
void SMTPConnection::send(const QString &from, const QList<QString> &recipients, const QByteArray &message)
{
    if (recipients.isEmpty())
        throw MailClientError(MailClientError::Kind::refused, QStringLiteral("The message has no recipients."));
    const QByteArray sender = envelopeAddress(from);
    const auto isASCII = [](const QString &address) {
        return std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    bool internationalAddresses = false;
    for (const QString &address : QList<QString>{from} + recipients) {
        if (isASCII(address))
            continue;
        // Tested for all addresses before MAIL FROM, so that one the server cannot take stops the
        // message before anything is sent.
        if (!m_offersSMTPUTF8)
            throw MailClientError(MailClientError::Kind::refused,
                                  QStringLiteral("The SMTP server %1 does not accept addresses with characters "
                                                 "outside ASCII, so the message to \"%2\" was not sent.")
                                      .arg(m_host, address));
        internationalAddresses = true;
    }
    QByteArray mailFrom = "MAIL FROM:<" + sender + '>';
    if (m_offers8BitMIME && std::any_of(message.cbegin(), message.cend(), [](char c) { return c & 0x80; }))
        mailFrom += " BODY=8BITMIME";
    // The loop above threw if the server lacked the extension, so the parameter goes only to a
    // server that offered it.
    if (internationalAddresses)
        mailFrom += " SMTPUTF8";
    // Each limit is the whole wait for that reply: a server dripping it byte by byte
    // does not get longer.
    m_transport->setReplyBudget(m_timeouts.mailFrom);
    const QString acceptSender = QStringLiteral("accept the sender %1").arg(from);
    // The code is an SMTP reply such as 250 or 550, not one of the libetpan codes fail() sorts, so
    // a refusal is reported here.
    if (const int code = command(mailFrom, acceptSender); code < 200 || code > 299) {
        const QString reason = serverText(m_session->response);
        throw MailClientError(MailClientError::Kind::refused,
                              reason.isEmpty() ? QStringLiteral("The SMTP server refused to %1.").arg(acceptSender)
                                               : QStringLiteral("The SMTP server refused to %1: %2").arg(acceptSender, reason));
    }
    for (const QString &recipient : recipients) {
        const QByteArray address = envelopeAddress(recipient);
        // Set anew for each recipient, because the budget is a fixed moment counted from this
        // call: one set before the loop would be shared by the whole list. The operation's
        // deadline still caps them all.
        m_transport->setReplyBudget(m_timeouts.recipient);
        // One refused recipient ends the whole send. DATA has not been sent yet, so the others do
        // not get the message either.
        if (const int code = mailsmtp_rcpt(m_session, address.constData()); code != MAILSMTP_NO_ERROR)
            fail(code, QStringLiteral("accept the recipient %1").arg(recipient));
    }
    m_transport->setReplyBudget(m_timeouts.data);
    if (const int code = mailsmtp_data(m_session); code != MAILSMTP_NO_ERROR)
        fail(code, QStringLiteral("accept the message"));
    // Must come after DATA's reply and before the content: it drops DATA's deadline, which would
    // otherwise run on into the final reply. Writes of the upload still end at the operation's
    // deadline; only the reply's budget replaces it.
    m_transport->setFinalReplyBudget(m_timeouts.finalReply, m_timeouts.upload);
    const int code = mailsmtp_data_message(m_session, message.constData(), size_t(message.size()));
    if (code == MAILSMTP_NO_ERROR)
        return;
    // A stream error means something else here than in the earlier steps, where the content had
    // not gone out and fail() could call it a plain lost connection. Time-outs and refused
    // responses arrive as this code too and get the same answer.
    if (code == MAILSMTP_ERROR_STREAM) {
        if (m_cancel && m_cancel->load())
            throw CancelledError();
        // The message may have gone out with only the confirmation lost: say so, so that
        // nobody sends it again without looking. The Sent copy is saved only after a
        // confirmation, so the Sent folder cannot tell.
        throw MailClientError(MailClientError::Kind::maybeDelivered,
                              QStringLiteral("The SMTP server %1 did not confirm the message. It may have been sent: "
                                             "check with a recipient before sending it again. No copy was saved in "
                                             "your Sent folder.")
                                  .arg(m_host));
    }
    // Here the server did answer and turned the message down, so this is an ordinary refusal.
    fail(code, QStringLiteral("deliver the message"));
}

// Says goodbye if that can still work, then frees everything. A second call finds no session and
// returns.
void SMTPConnection::disconnect() noexcept
{
    if (!m_session)
        return;
    // After a cancellation the QUIT is left out, as each wait on the transport would fail at once.
    if (m_session->stream && !(m_cancel && m_cancel->load())) {
        // Five seconds for the reply to QUIT, so an unresponsive server cannot hold up the end of
        // a session. The call also clears the upload and final-reply limits left by send(). The
        // pointer is null when the stream was lost during connect().
        if (m_transport)
            m_transport->setReplyBudget(std::chrono::seconds(5));
        mailsmtp_quit(m_session);
    }
    mailsmtp_free(m_session);
    m_session = nullptr;
    // The transport belonged to the session's stream and must not be used once that is gone.
    m_transport = nullptr;
}

} // namespace pelmar
