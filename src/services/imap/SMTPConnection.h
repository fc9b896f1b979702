// One SMTP submission session over libetpan, blocking, for one worker thread: connect
// (implicit TLS or STARTTLS), log in, and send one message to its envelope recipients.
#pragma once

#include "models/MailServerSecurity.h"
#include "services/imap/MailTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

struct mailsmtp;

namespace pelmar {

// The waits of a submission, each for its own step.
struct SMTPTimeouts
{
    std::chrono::milliseconds mailFrom{std::chrono::seconds(300)};
    std::chrono::milliseconds recipient{std::chrono::seconds(300)};
    std::chrono::milliseconds data{std::chrono::seconds(120)};
    std::chrono::milliseconds upload{std::chrono::seconds(180)};
    std::chrono::milliseconds finalReply{std::chrono::seconds(600)};
};

// Not thread-safe. Failures throw MailClientError; a failure after the whole message was
// handed over is MailClientError::Kind::maybeDelivered.
class SMTPConnection
{
public:
    SMTPConnection(QString host, int port, MailServerSecurity security, MailTransportOptions options,
                   SMTPTimeouts timeouts, CancelFlag cancel);
    ~SMTPConnection();
    SMTPConnection(const SMTPConnection &) = delete;
    SMTPConnection &operator=(const SMTPConnection &) = delete;

    void connect();
    void login(const QString &user, const QString &password);
    // What the server's greeting offered (RFC 6152 and RFC 6531).
    bool offers8BitMIME() const { return m_offers8BitMIME; }
    bool offersSMTPUTF8() const { return m_offersSMTPUTF8; }
    // Addresses are bare and already checked: no CR, LF, angle brackets or spaces. 8-bit
    // content is declared (BODY=8BITMIME) where the server offers it; an address that is
    // not ASCII is refused before anything is sent unless the server offers SMTPUTF8.
    void send(const QString &from, const QList<QString> &recipients, const QByteArray &message);
    void disconnect() noexcept;

private:
    [[noreturn]] void fail(int code, const QString &what) const;
    void hello();
    // Sends one line and returns the reply code; a lost connection throws.
    int command(const QByteArray &line, const QString &what);

    QString m_host;
    int m_port;
    MailServerSecurity m_security;
    MailTransportOptions m_options;
    SMTPTimeouts m_timeouts;
    CancelFlag m_cancel;
    mailsmtp *m_session = nullptr;
    bool m_offers8BitMIME = false;
    bool m_offersSMTPUTF8 = false;
    MailTransport *m_transport = nullptr; // owned by the session's stream
    std::shared_ptr<const MailTransportStatus> m_status; // outlives the transport
};

} // namespace pelmar
