// The byte stream under our IMAP and SMTP sessions: a TCP connection that becomes TLS
// (from the first byte or after STARTTLS), verified by us, handed to libetpan as its stream.
#pragma once

#include "services/imap/IMAPLiteralGuard.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

struct _mailstream_low;
struct ssl_ctx_st;
struct ssl_st;

namespace pelmar {

// Debian's libetpan does TLS without verifying the peer, so the TLS layer is ours: chain
// and host name against the system trust store (plus an extra CA file when given), TLS
// 1.2 at least, SNI. Every read, write and handshake step waits at most ioTimeout.
struct MailTransportOptions
{
    // A PEM file of further trusted CAs (tests trust their servers' CA this way).
    QString extraTrustedCAFile;
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds ioTimeout{60000};
};

// Raised from another thread to end a blocked read or write within a fraction of a second.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class MailTransport
{
public:
    MailTransport(QString host, int port, MailTransportOptions options, CancelFlag cancel);
    ~MailTransport();
    MailTransport(const MailTransport &) = delete;
    MailTransport &operator=(const MailTransport &) = delete;

    // Resolves and connects (plain TCP). Throws MailClientError.
    void connect();
    // TLS handshake on the open connection with full verification. Throws MailClientError;
    // nothing read before this point is kept by the transport itself.
    void startTLS();
    bool isTLS() const { return m_ssl != nullptr; }
    // From now on received bytes are checked for literals over the size limit and lines
    // over the response limit; either ends the stream with an error.
    void guardIMAPLiterals() { m_guardLiterals = true; }
    bool refusedLargeLiteral() const { return m_literals.refused(); }

    // The time limit of the next reads and writes (SMTP sets one per step).
    void setIOTimeout(std::chrono::milliseconds timeout)
    {
        m_options.ioTimeout = timeout;
        m_writeTimeout.reset();
    }
    // Separate limits while a message is uploaded and its final reply awaited.
    void setIOTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write)
    {
        m_options.ioTimeout = read;
        m_writeTimeout = write;
    }

    // A libetpan stream over this transport. The stream owns the transport from then on:
    // closing and freeing the stream closes and deletes it.
    static _mailstream_low *adopt(std::unique_ptr<MailTransport> transport);

    // For the driver and for errors.
    long read(void *buffer, size_t size);
    long write(const void *buffer, size_t size);
    void close();
    int fd() const { return m_fd; }
    const QString &host() const { return m_host; }
    bool timedOut() const { return m_timedOut; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

private:
    enum class Wait { read, write };
    long readSome(void *buffer, size_t size);
    // Waits for the socket until the step's deadline; false on time-out or cancellation.
    bool waitFor(Wait wait, std::chrono::steady_clock::time_point deadline);
    std::chrono::steady_clock::time_point deadline() const;
    std::optional<std::chrono::milliseconds> m_writeTimeout;

    QString m_host;
    int m_port;
    MailTransportOptions m_options;
    CancelFlag m_cancel;
    int m_fd = -1;
    ssl_ctx_st *m_context = nullptr;
    ssl_st *m_ssl = nullptr;
    bool m_timedOut = false;
    bool m_guardLiterals = false;
    IMAPLiteralGuard m_literals;
};

} // namespace pelmar
