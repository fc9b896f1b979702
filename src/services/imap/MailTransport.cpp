// The byte stream under our IMAP and SMTP sessions: a TCP connection that becomes TLS
// (from the first byte or after STARTTLS), verified by us, handed to libetpan as its stream.
#include "services/imap/MailTransport.h"

#include "services/imap/MailClientError.h"
#include "services/imap/TrustedCertificates.h"

#include <libetpan/mailstream_low.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmar {

namespace {

using Clock = std::chrono::steady_clock;
// Blocked waits wake this often to notice a cancellation.
constexpr int kCancelCheckMs = 200;

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has
// gone: that would end the whole program. While a TLS call runs, SIGPIPE is blocked on
// this thread and one it raised is taken off again, as other TLS clients do.
class SigpipeGuard
{
public:
    SigpipeGuard()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        m_blocked = pthread_sigmask(SIG_BLOCK, &block, &m_previous) == 0;
    }
    ~SigpipeGuard()
    {
        if (!m_blocked)
            return;
        if (!m_wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec none{0, 0};
                sigtimedwait(&only, nullptr, &none);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    sigset_t m_previous;
    bool m_blocked = false;
    bool m_wasPending = false;
};

MailTransport *transportOf(mailstream_low *low) { return static_cast<MailTransport *>(low->data); }

ssize_t driverRead(mailstream_low *low, void *buffer, size_t size) { return transportOf(low)->read(buffer, size); }
ssize_t driverWrite(mailstream_low *low, const void *buffer, size_t size)
{
    return transportOf(low)->write(buffer, size);
}
int driverClose(mailstream_low *low)
{
    transportOf(low)->close();
    return 0;
}
int driverFd(mailstream_low *low) { return transportOf(low)->fd(); }
void driverFree(mailstream_low *low)
{
    delete transportOf(low);
    free(low);
}
void driverCancel(mailstream_low *) {}
struct mailstream_cancel *driverGetCancel(mailstream_low *) { return nullptr; }
carray *driverCertificates(mailstream_low *) { return nullptr; }

mailstream_low_driver kDriver = {
    driverRead, driverWrite, driverClose, driverFd, driverFree, driverCancel, driverGetCancel,
    driverCertificates, nullptr, nullptr, nullptr,
};

QString openSSLReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("the handshake failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// One context per trust setting serves every connection: OpenSSL contexts are
// reference-counted and safe to share between threads once set up. Their certificates
// come from the process's one reading of the system's store (TrustedCertificates).
SSL_CTX *sharedContext(const QString &extraTrustedCAFile)
{
    static std::mutex mutex;
    static std::map<QString, SSL_CTX *> contexts;
    const std::lock_guard lock(mutex);
    if (auto found = contexts.find(extraTrustedCAFile); found != contexts.end()) {
        SSL_CTX_up_ref(found->second);
        return found->second;
    }
    X509_STORE *trusted = TrustedCertificates::store(extraTrustedCAFile);
    if (!trusted)
        return nullptr;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        X509_STORE_free(trusted);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set1_cert_store(context, trusted);
    X509_STORE_free(trusted);
    ERR_clear_error();
    contexts.emplace(extraTrustedCAFile, context); // kept for the life of the process
    SSL_CTX_up_ref(context);
    return context;
}

} // namespace

MailTransport::MailTransport(QString host, int port, MailTransportOptions options, CancelFlag cancel)
    : m_operationDeadline(Clock::now() + options.operationTimeout)
    , m_host(std::move(host))
    , m_port(port)
    , m_options(std::move(options))
    , m_cancel(std::move(cancel))
{
}

MailTransport::~MailTransport()
{
    close();
    if (m_context)
        SSL_CTX_free(m_context);
}

MailTransport::Clock::time_point MailTransport::readDeadline()
{
    if (m_finalReplyBudget) {
        // The upload is over once the reply is read: its budget starts now, whole.
        m_replyDeadline = Clock::now() + *m_finalReplyBudget;
        m_finalReplyBudget.reset();
        m_inFinalReply = true;
    }
    if (m_inFinalReply)
        return *m_replyDeadline;
    return std::min(m_replyDeadline.value_or(Clock::now() + m_options.ioTimeout), m_operationDeadline);
}

MailTransport::Clock::time_point MailTransport::writeDeadline() const
{
    const auto step = Clock::now() + m_writeTimeout.value_or(m_options.ioTimeout);
    return std::min(m_inFinalReply ? *m_replyDeadline : m_operationDeadline, step);
}

bool MailTransport::waitFor(Wait wait, Clock::time_point until)
{
    for (;;) {
        if (cancelled())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            m_status->timedOut = true;
            return false;
        }
        pollfd p{m_fd, short(wait == Wait::read ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&p, 1, int(std::min<long long>(left, kCancelCheckMs)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void MailTransport::connect()
{
    if (m_port <= 0 || m_port > 65535)
        throw MailClientError(MailClientError::Kind::connection,
                              QStringLiteral("The port %1 of %2 is not a valid port.").arg(m_port).arg(m_host));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray hostBytes = m_host.toUtf8();
    const QByteArray portText = QByteArray::number(m_port);
    if (::getaddrinfo(hostBytes.constData(), portText.constData(), &hints, &found) != 0 || !found)
        throw MailClientError(MailClientError::Kind::connection,
                              QStringLiteral("The server %1 could not be found.").arg(m_host));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    int lastError = 0;
    const auto until = std::min(Clock::now() + m_options.connectTimeout, m_operationDeadline);
    for (addrinfo *a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        m_fd = fd;
        // Commands and literal announcements are small writes answered by the server
        // before the next: Nagle's algorithm would hold each for the peer's delayed ACK.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return;
        if (errno == EINPROGRESS && waitFor(Wait::write, until)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0)
                return;
            lastError = error;
        } else {
            lastError = errno;
        }
        ::close(fd);
        m_fd = -1;
        if (m_status->timedOut || cancelled())
            break;
    }
    if (cancelled())
        throw CancelledError();
    if (m_status->timedOut)
        throw MailClientError(MailClientError::Kind::timeout,
                              QStringLiteral("The connection to %1 timed out.").arg(m_host));
    throw MailClientError(MailClientError::Kind::connection, QStringLiteral("Could not connect to %1 (port %2): %3.")
                                                                 .arg(m_host)
                                                                 .arg(m_port)
                                                                 .arg(QString::fromLocal8Bit(std::strerror(lastError))));
}

void MailTransport::failTLS(const QString &reason) const
{
    throw MailClientError(MailClientError::Kind::tls,
                          QStringLiteral("A secure connection to %1 could not be established: %2.").arg(m_host, reason));
}

void MailTransport::startTLS()
{
    const auto fail = [this](const QString &reason) { failTLS(reason); };
    m_context = sharedContext(m_options.extraTrustedCAFile);
    if (!m_context)
        fail(QStringLiteral("the trusted certificates could not be loaded"));

    m_ssl = SSL_new(m_context);
    if (!m_ssl)
        fail(openSSLReason());
    const QByteArray host = m_host.toUtf8();
    const bool isAddress = !QHostAddress(m_host).isNull();
    X509_VERIFY_PARAM *param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isAddress) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) != 1)
            fail(QStringLiteral("the address cannot be checked"));
    } else {
        if (SSL_set1_host(m_ssl, host.constData()) != 1 || SSL_set_tlsext_host_name(m_ssl, host.constData()) != 1)
            fail(QStringLiteral("the host name cannot be checked"));
    }
    SSL_set_fd(m_ssl, m_fd);
    try {
        handshake();
    } catch (...) {
        // A connection whose handshake failed is dead: were it kept, the goodbye said on it
        // afterwards would resume the handshake and wait for it all over again.
        close();
        throw;
    }
}

void MailTransport::handshake()
{
    const auto until = readDeadline();
    const SigpipeGuard sigpipe;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(m_ssl);
        if (result == 1)
            break;
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(error == SSL_ERROR_WANT_READ ? Wait::read : Wait::write, until)) {
                if (m_status->timedOut)
                    throw MailClientError(MailClientError::Kind::timeout,
                                          QStringLiteral("The secure connection to %1 timed out.").arg(m_host));
                throw CancelledError();
            }
            continue;
        }
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK)
            throw MailClientError(MailClientError::Kind::tls,
                                  QStringLiteral("The certificate of %1 could not be verified: %2.")
                                      .arg(m_host, QString::fromLatin1(X509_verify_cert_error_string(verify))));
        failTLS(openSSLReason());
    }
    // SSL_VERIFY_PEER already ends the handshake on a bad chain or name; this is the belt
    // to those braces, since a wrong verify mode would otherwise pass silently.
    if (SSL_get_verify_result(m_ssl) != X509_V_OK || !SSL_get0_peer_certificate(m_ssl))
        failTLS(QStringLiteral("the certificate was not verified"));
}

long MailTransport::read(void *buffer, size_t size)
{
    const long result = readSome(buffer, size);
    if (result < 0 && m_status->timedOut) {
        // libetpan reads a literal in pieces and takes a failed piece after a partial one
        // as a short read, then asks again: a timed-out connection answers nothing more at
        // once, so one idle limit is all a stall costs, and nothing more is said on it.
        close();
        return -1;
    }
    if (result > 0 && m_guard && !m_guard->accept(static_cast<const char *>(buffer), size_t(result))) {
        m_status->refusal = m_guard->refusal();
        // Nothing more is read from or sent to a server that was refused.
        close();
        return -1;
    }
    return result;
}

long MailTransport::readSome(void *buffer, size_t size)
{
    if (m_fd < 0)
        return -1;
    const SigpipeGuard sigpipe;
    const auto until = readDeadline();
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int result = SSL_read(m_ssl, buffer, int(std::min<size_t>(size, 1 << 30)));
            if (result > 0)
                return result;
            const int error = SSL_get_error(m_ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return -1; // the end of the stream included: see below
            if (!waitFor(error == SSL_ERROR_WANT_READ ? Wait::read : Wait::write, until))
                return -1;
        } else {
            const ssize_t result = ::recv(m_fd, buffer, size, 0);
            // The end of the stream is reported as an error: libetpan reads a literal in a
            // loop that only an error ends, so a server closing inside one would spin it.
            if (result == 0)
                return -1;
            if (result > 0)
                return result;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            if (!waitFor(Wait::read, until))
                return -1;
        }
    }
}

long MailTransport::write(const void *buffer, size_t size)
{
    if (m_fd < 0)
        return -1;
    if (m_guard)
        m_guard->commandSent();
    const auto until = writeDeadline();
    const SigpipeGuard sigpipe;
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int result = SSL_write(m_ssl, buffer, int(std::min<size_t>(size, 1 << 30)));
            if (result > 0)
                return result;
            const int error = SSL_get_error(m_ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return -1;
            if (!waitFor(error == SSL_ERROR_WANT_READ ? Wait::read : Wait::write, until))
                return -1;
        } else {
            const ssize_t result = ::send(m_fd, buffer, size, MSG_NOSIGNAL);
            if (result >= 0)
                return result;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            if (!waitFor(Wait::write, until))
                return -1;
        }
    }
}

void MailTransport::close()
{
    if (m_ssl) {
        // A quiet shutdown: no close_notify round trip that could block on a dead peer.
        SSL_set_quiet_shutdown(m_ssl, 1);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

mailstream_low *MailTransport::adopt(std::unique_ptr<MailTransport> transport)
{
    mailstream_low *low = mailstream_low_new(transport.get(), &kDriver);
    if (!low)
        throw std::bad_alloc();
    transport.release();
    return low;
}

} // namespace pelmar
