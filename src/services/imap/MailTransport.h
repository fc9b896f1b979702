// The byte stream under our IMAP and SMTP sessions: a TCP connection that becomes TLS
// (from the first byte or after STARTTLS), verified by us, handed to libetpan as its stream.
#pragma once

#include "services/imap/MailResponseGuard.h"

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
// 1.2 at least, SNI. Every read, write and handshake step waits at most ioTimeout, and the
// whole operation on the connection at most operationTimeout.
struct MailTransportOptions
{
    // A PEM file of further trusted CAs (tests trust their servers' CA this way).
    QString extraTrustedCAFile;
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds ioTimeout{60000};
    // From the transport's creation to its last answer: a server that keeps every read
    // alive by dripping a byte at a time still ends here. Sending's final reply is the
    // one wait with a budget of its own (setFinalReplyBudget).
    std::chrono::milliseconds operationTimeout{std::chrono::minutes(10)};
};

// Raised from another thread to end a blocked read or write within a fraction of a second.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// How the transport's stream ended, still readable after libetpan freed the transport
// (it does so when a greeting fails).
struct MailTransportStatus
{
    bool timedOut = false;
    MailResponseGuard::Refusal refusal = MailResponseGuard::Refusal::none;
};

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
    // From now on every answer is checked as it arrives (MailResponseGuard); a refusal
    // closes the connection and ends the stream with an error.
    void guardResponses(MailResponseGuard::Protocol protocol) { m_guard.emplace(protocol); }
    MailResponseGuard::Refusal refusal() const { return m_status->refusal; }
    // What the answers to the next commands may hold in all (see MailResponseGuard).
    void setAnswerBudget(std::uint64_t bytes)
    {
        if (m_guard)
            m_guard->setAnswerBudget(bytes);
    }
    std::uint64_t answerBudget() const { return m_guard ? m_guard->answerBudget() : 0; }

    // The answer to the next command must be complete within `budget` from now, however
    // its bytes trickle in; this replaces ioTimeout for its reads.
    void setReplyBudget(std::chrono::milliseconds budget)
    {
        m_replyDeadline = Clock::now() + budget;
        m_finalReplyBudget.reset();
        m_inFinalReply = false;
        m_writeTimeout.reset();
    }
    // Sending's last step: each write of the upload waits at most `upload`; the reply
    // after it has `budget` in all from its first read, in place of the operation's
    // deadline, so a slow upload never eats into it.
    void setFinalReplyBudget(std::chrono::milliseconds budget, std::chrono::milliseconds upload)
    {
        m_replyDeadline.reset();
        m_finalReplyBudget = budget;
        m_inFinalReply = false;
        m_writeTimeout = upload;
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
    bool timedOut() const { return m_status->timedOut; }
    std::shared_ptr<const MailTransportStatus> status() const { return m_status; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { read, write };
    long readSome(void *buffer, size_t size);
    // SSL_connect until done, with the full verification; throws MailClientError.
    void handshake();
    [[noreturn]] void failTLS(const QString &reason) const;
    // Waits for the socket until the step's deadline; false on time-out or cancellation.
    bool waitFor(Wait wait, Clock::time_point deadline);
    // The deadline of the read (or write) about to start.
    Clock::time_point readDeadline();
    Clock::time_point writeDeadline() const;

    Clock::time_point m_operationDeadline;
    std::optional<Clock::time_point> m_replyDeadline;
    std::optional<std::chrono::milliseconds> m_finalReplyBudget; // armed, not yet started
    bool m_inFinalReply = false;
    std::optional<std::chrono::milliseconds> m_writeTimeout;

    QString m_host;
    int m_port;
    MailTransportOptions m_options;
    CancelFlag m_cancel;
    int m_fd = -1;
    ssl_ctx_st *m_context = nullptr;
    ssl_st *m_ssl = nullptr;
    std::shared_ptr<MailTransportStatus> m_status = std::make_shared<MailTransportStatus>();
    std::optional<MailResponseGuard> m_guard;
};

} // namespace pelmar
