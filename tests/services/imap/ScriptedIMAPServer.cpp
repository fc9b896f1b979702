// A one-connection IMAP (or SMTP) server on loopback that plays a script of "C:" and "S:"
// lines, for what a real server will not do: hostile answers, missing features, bad TLS.
#include "ScriptedIMAPServer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmar::test {

namespace {

// Runs the openssl command line tool in `directory` and blocks until it ends, for at most 30 s.
// The result is false when the tool could not start, took too long or returned a nonzero exit
// code.
bool openssl(const QString &directory, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// Bytes from 0x21 to 0x7e pass except the ones listed, so a space, a control character or a byte
// of a multi-byte UTF-8 character ends an atom.
bool isAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !QByteArray("(){ %*\"\\]").contains(c);
}

} // namespace

// Walks the line with one index over the tag, one space and the command name, then hands the
// remainder to argumentsProblem. For "5 LOGIN a b" the tag is "5", the command "LOGIN" and the
// remainder " a b" with its leading space. The first problem found is returned, and `literal` is
// then -1.
QString commandLineProblem(const QByteArray &line, qint64 *literal)
{
    *literal = -1;
    if (line.isEmpty())
        return QStringLiteral("an empty line");
    qsizetype i = 0;
    // A "+" may stand in an atom but not in a tag, so it is tested apart from isAtomChar.
    while (i < line.size() && isAtomChar(line.at(i)) && line.at(i) != '+')
        ++i;
    if (i == 0)
        return QStringLiteral("no tag");
    // The size is tested first because a tag may run to the end of the line, where at(i) would be
    // out of range.
    if (i >= line.size() || line.at(i) != ' ')
        return QStringLiteral("the tag is not followed by one space");
    // The increment steps over the one allowed space. A second space leaves the command empty and
    // is refused below.
    const qsizetype commandStart = ++i;
    while (i < line.size() && isAtomChar(line.at(i)))
        ++i;
    if (i == commandStart)
        return QStringLiteral("no command after the tag");
    QByteArray command = line.mid(commandStart, i - commandStart).toUpper();
    static const QList<QByteArray> bare = {"CAPABILITY", "NOOP", "LOGOUT", "STARTTLS", "CHECK",    "CLOSE",
                                           "EXPUNGE",    "IDLE", "UNSELECT", "NAMESPACE"};
    // The index stands just behind the command here, so even a lone trailing space, as in "1 NOOP
    // ", counts as an argument.
    if (bare.contains(command) && i != line.size())
        return QStringLiteral("%1 takes no arguments").arg(QString::fromLatin1(command));
    return argumentsProblem(line.mid(i), literal);
}

// Scans once from left to right and judges each space and closing bracket by the character before
// it, kept in `previous`. That starts as 0, so the single space after the command name passes
// while " a  b" fails at its second inner space. An empty remainder is valid.
QString argumentsProblem(const QByteArray &rest, qint64 *literal)
{
    *literal = -1;
    char previous = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char c = rest.at(i);
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') {
            // Skips the quoted string whole, so spaces, brackets and braces inside it are not
            // judged. The index ends on the closing quote, and the for loop steps past it.
            ++i;
            while (i < rest.size() && rest.at(i) != '"') {
                if (rest.at(i) == '\\') {
                    if (i + 1 >= rest.size() || (rest.at(i + 1) != '"' && rest.at(i + 1) != '\\'))
                        return QStringLiteral("a backslash in a quoted string escapes nothing");
                    ++i;
                }
                ++i;
            }
            if (i >= rest.size())
                return QStringLiteral("a quoted string is not closed");
            previous = '"';
            continue;
        }
        if (u < 0x20 || u == 0x7f)
            return QStringLiteral("a control character outside a quoted string");
        if (c == ' ' && (previous == ' ' || previous == '(' || previous == '['))
            return QStringLiteral("a space where none may be");
        if ((c == ')' || c == ']') && previous == ' ')
            return QStringLiteral("a space before a closing bracket");
        if (c == '{') {
            // Without a closing brace `close` is -1, which can never equal rest.size() - 1, so
            // such a line is refused below.
            const qsizetype close = rest.indexOf('}', i);
            QByteArray size = rest.mid(i + 1, close - i - 1);
            // "{3+}", the form a client sends without waiting for a go-ahead, counts the same as
            // "{3}".
            if (size.endsWith('+'))
                size.chop(1);
            bool ok = false;
            const qint64 n = size.toLongLong(&ok);
            // The brace must be the last byte: " {3}" has size 4 and `close` 3, so it announces 3
            // bytes, while " {3} x" is refused.
            if (close != rest.size() - 1 || !ok || n < 0)
                return QStringLiteral("a literal that is not announced at the end of the line");
            *literal = n;
            return {};
        }
        previous = c;
    }
    if (previous == ' ')
        return QStringLiteral("a space at the end of the line");
    return {};
}

// The static initializer runs once per process, on the first call, and later calls get the same
// directory. `dir` is declared first and is static too, so the files last until the process exits,
// when QTemporaryDir removes them.
const FakeCertificates &FakeCertificates::shared()
{
    static QTemporaryDir dir;
    static FakeCertificates certificates = [] {
        const QString d = dir.path();
        // With -nodes the keys are written without a passphrase, so the server can load them
        // without a prompt.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        openssl(d, QStringList{"req", "-x509"} + ec
                       + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Fake CA",
                                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"});
        // Makes a key and a signing request, then signs the request with the CA. It needs ca.pem
        // and ca.key from the step above, so the CA has to come first. The extension file carries
        // the host names a client compares with the one it connected to.
        const auto issue = [&](const QString &name, const QString &san) {
            openssl(d, QStringList{"req"} + ec
                           + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
            QFile ext(d + "/" + name + ".ext");
            ext.open(QIODevice::WriteOnly);
            ext.write(("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toUtf8());
            ext.close();
            openssl(d, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"});
        };
        issue("good", "IP:127.0.0.1,DNS:localhost");
        // Signed by the same CA as "good", so only the host name is wrong for a client that
        // connects to 127.0.0.1.
        issue("wronghost", "DNS:wrong.example");
        // The reverse case: the address is right, but the CA has not signed it.
        openssl(d, QStringList{"req", "-x509"} + ec
                       + QStringList{"-keyout", "selfsigned.key", "-out", "selfsigned.pem", "-days", "2", "-subj",
                                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        return FakeCertificates{d};
    }();
    return certificates;
}

ScriptedIMAPServer::ScriptedIMAPServer(QStringList script)
    : m_script(std::move(script))
{
    // Makes the certificates before the port is open, so the first "TLS" step does not spend the
    // client's time on running openssl.
    FakeCertificates::shared();
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, which lets the kernel pick a free one; getsockname below tells which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, once the socket listens and the port is known. It is also started in the body
    // because m_thread is declared before the mutex and the other members that run() uses.
    m_thread = std::thread([this] { run(); });
}

// Both shutdowns wake the thread from a blocking poll or read, so that join returns. The listener
// is closed only after the join, when the thread can no longer use its descriptor. A "PAUSE" is
// not cut short: join waits for the sleep to end.
ScriptedIMAPServer::~ScriptedIMAPServer()
{
    ::shutdown(m_listener, SHUT_RDWR);
    if (const int connection = m_connection.load(); connection >= 0)
        ::shutdown(connection, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

// Gives up after 15 s without saying so. Once the script is done, m_done stays true and later
// calls return at once.
void ScriptedIMAPServer::waitUntilDone()
{
    std::unique_lock lock(m_mutex);
    m_doneChanged.wait_for(lock, std::chrono::seconds(15), [this] { return m_done; });
}

QStringList ScriptedIMAPServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Cuts off the first word of each entry, so "A3 UID FETCH 1" is compared as "UID FETCH 1". Entries
// received before the call count too. The end of the script wakes the wait but does not end it, so
// a command that never came costs the full timeout.
bool ScriptedIMAPServer::waitUntilCommand(const QString &command, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_doneChanged.wait_for(lock, timeout, [&] {
        return std::any_of(m_received.cbegin(), m_received.cend(), [&](const QString &line) {
            return line.section(u' ', 1).startsWith(command, Qt::CaseInsensitive);
        });
    });
}

// Wakes the waiters of both waitUntil functions for each entry, as they share the condition
// variable with finish(). The mutex is not recursive, so a caller must not hold it.
void ScriptedIMAPServer::keep(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_received.append(line);
    m_doneChanged.notify_all();
}

// Compares the whole entry with its tag, and case matters, unlike in waitUntilCommand.
bool ScriptedIMAPServer::waitUntilReceived(const QString &prefix, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_doneChanged.wait_for(lock, timeout, [&] {
        return std::any_of(m_received.cbegin(), m_received.cend(),
                           [&](const QString &line) { return line.startsWith(prefix); });
    });
}

QString ScriptedIMAPServer::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

// The server thread: it accepts one client, plays the steps in order, reads what the client still
// has to say and closes. A step that cannot go on leaves the loop with `break`, so the cleanup
// below still runs. Each return path calls finish(), without which waitUntilDone would sit out its
// 15 s.
void ScriptedIMAPServer::run()
{
    // A client that leaves mid-script must not end the test program through SIGPIPE.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    const auto fail = [this](const QString &text) {
        std::lock_guard lock(m_mutex);
        // The first failure is kept, since later ones tend to follow from it.
        if (m_failure.isEmpty())
            m_failure = text;
    };
    // A plain accept could block for good if the client never connects; poll limits the wait to 60
    // s.
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
        fail("no client connected");
        finish();
        return;
    }
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        fail("accept failed");
        finish();
        return;
    }
    m_connection.store(fd);
    // A read that gets nothing for 10 s fails, and readLine reports that just like a client that
    // left.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    QByteArray buffer;
    QString tag;
    qint64 literal = -1; // the size of the literal the last client line announced

    // False once the client is gone.
    const auto sendBytes = [&](const QByteArray &bytes) -> bool {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // `ssl` is null until a "TLS" step, so the same lambda serves both plain and encrypted
            // steps. MSG_NOSIGNAL covers the plain path; SSL_write has no such flag and relies on
            // the signal mask set above.
            const int n = ssl ? SSL_write(ssl, bytes.constData() + sent, int(bytes.size() - sent))
                              : int(::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            sent += n;
            m_lastSent.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return true;
    };
    // With the last tag "7", "$tag OK" becomes "7 OK" and "$next" becomes "8". A tag that is not a
    // number, such as "A1", stands in for both. Before the first "C:" line both are replaced by
    // nothing.
    const auto substituted = [&](QString text) {
        bool numeric = false;
        const qlonglong number = tag.toLongLong(&numeric);
        text.replace("$next", numeric ? QString::number(number + 1) : tag);
        text.replace("$tag", tag);
        return text.toUtf8();
    };
    // Takes one line without its CRLF and leaves the rest in `buffer`, so commands sent together
    // are not lost: "1 NOOP\r\n2 LOG" gives "1 NOOP" and keeps "2 LOG". A last line without CRLF
    // is dropped when the client leaves.
    const auto readLine = [&](QByteArray &line) -> bool {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n");
            if (end >= 0) {
                line = buffer.left(end);
                buffer.remove(0, end + 2);
                return true;
            }
            char chunk[4096];
            const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : int(::recv(fd, chunk, sizeof chunk, 0));
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
        }
    };

    for (const QString &step : std::as_const(m_script)) {
        if (step.startsWith("S: ")) {
            // The result is ignored; if the client is gone, the next step that reads finds out.
            sendBytes(substituted(step.mid(3)) + "\r\n");
        } else if (step.startsWith("DRIP ")) {
            const int ms = step.section(u' ', 1, 1).toInt();
            const QByteArray text = substituted(step.section(u' ', 2)) + "\r\n";
            bool gone = false;
            // The line end is dripped as well: "DRIP 200 * OK hi" sends 9 bytes and takes about
            // 1.8 s.
            for (qsizetype i = 0; i < text.size() && !gone; ++i) {
                gone = !sendBytes(text.mid(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
            if (gone)
                break;
        } else if (step.startsWith("FLOOD ")) {
            const int count = step.section(u' ', 1, 1).toInt();
            const QByteArray line = substituted(step.section(u' ', 2)) + "\r\n";
            // Many lines per write: the flood is about what the client keeps, not about
            // how many small writes the test can make.
            const int perWrite = std::max<int>(1, int(65536 / line.size()));
            QByteArray block;
            for (int i = 0; i < perWrite; ++i)
                block += line;
            bool gone = false;
            for (int sent = 0; sent < count && !gone; sent += perWrite)
                gone = !sendBytes(sent + perWrite <= count ? block : line.repeated(count - sent));
            if (gone)
                break;
        } else if (step.startsWith("RAW ")) {
            const QByteArray text = substituted(step.mid(4));
            QByteArray bytes;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char c = text.at(i);
                // A backslash at the very end stands for itself. Pairs are taken from the left, so
                // two backslashes and an "n" give a backslash and an "n", not a line end.
                if (c != '\\' || i + 1 == text.size()) {
                    bytes += c;
                    continue;
                }
                const char next = text.at(++i);
                bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
            }
            if (!sendBytes(bytes))
                break;
        } else if (step.startsWith("FILL ")) {
            const qint64 count = step.section(u' ', 1, 1).toLongLong();
            const QByteArray fill = step.section(u' ', 2).toLatin1();
            const char c = fill.isEmpty() ? 'x' : fill.at(0);
            const QByteArray chunk(65536, c);
            bool gone = false;
            // Sends in chunks of 64 KiB so that a huge count needs little memory: 100000 bytes go
            // out as 65536 and then 34464.
            for (qint64 sent = 0; sent < count && !gone; sent += chunk.size())
                gone = !sendBytes(count - sent >= chunk.size() ? chunk : chunk.left(count - sent));
            if (gone)
                break;
        } else if (step.startsWith("PAUSE ")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.mid(6).toInt()));
        } else if (step == "WAIT") {
            QByteArray line;
            // The 10 s limit starts anew with each read, so a client that keeps talking keeps this
            // step going. Its end is no failure, and the script goes on.
            while (readLine(line))
                keep(QString::fromUtf8(line));
        } else if (step.startsWith("C: ")) {
            QByteArray line;
            if (!readLine(line)) {
                fail("client left before: " + step);
                break;
            }
            const QString text = QString::fromUtf8(line);
            // Kept before the checks, so a refused line shows up in received() too.
            keep(text);
            // As strict servers do: a line the grammar does not allow is refused.
            QString problem;
            // The line before announced a literal, so this one starts with its bytes. After "5
            // LOGIN {3}" the line "bob {4}" is checked from " {4}" on, which announces 4 more.
            // mid() takes the old size before argumentsProblem resets it.
            if (literal >= 0) {
                problem = line.size() < literal ? QStringLiteral("a literal shorter than announced")
                                                : argumentsProblem(line.mid(literal), &literal);
            } else {
                problem = commandLineProblem(line, &literal);
            }
            if (!problem.isEmpty()) {
                const QString badTag = text.section(u' ', 0, 0);
                sendBytes((badTag + " BAD " + problem + "\r\n").toUtf8());
                fail("not a valid IMAP command line (" + problem + "): \"" + text + "\"");
                break;
            }
            const qsizetype space = text.indexOf(u' ');
            tag = space < 0 ? text : text.left(space);
            const QString rest = space < 0 ? QString() : text.mid(space + 1);
            if (!rest.startsWith(step.mid(3), Qt::CaseInsensitive)) {
                fail("expected " + step + ", got " + text);
                break;
            }
        } else if (step.startsWith("C* ")) {
            QByteArray line;
            if (!readLine(line)) {
                fail("client left before: " + step);
                break;
            }
            const QString text = QString::fromUtf8(line);
            keep(text);
            if (!text.startsWith(step.mid(3), Qt::CaseInsensitive)) {
                fail("expected " + step + ", got " + text);
                break;
            }
        } else if (step == "MESSAGE") {
            QByteArray line;
            QStringList content;
            bool ended = false;
            while (readLine(line)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                content.append(QString::fromUtf8(line));
            }
            // Kept before the check for the end, so a message cut short can still be looked at.
            // Lines are stored as sent, with a doubled leading dot left in place.
            keep("MESSAGE:" + content.join("\n"));
            if (!ended) {
                fail("client left inside the message");
                break;
            }
        } else if (step.startsWith("TLS ")) {
            // Drops what was read ahead in plain text, so no later step takes it for something
            // sent inside TLS.
            buffer.clear();
            const QString name = step.mid(4);
            const QString dir = FakeCertificates::shared().directory;
            context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(context, (dir + "/" + name + ".pem").toLocal8Bit().constData());
            SSL_CTX_use_PrivateKey_file(context, (dir + "/" + name + ".key").toLocal8Bit().constData(),
                                        SSL_FILETYPE_PEM);
            ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                // OpenSSL keeps an error queue per thread; old entries would confuse later calls
                // on this one.
                ERR_clear_error();
                fail("handshake failed");
                break;
            }
        } else if (step == "CLOSE") {
            break;
        } else if (step == "HOLD") {
            // The client waits for a reply that never comes, until it gives up or dies.
            timeval longWait{600, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
            QByteArray line;
            while (readLine(line))
                keep(QString::fromUtf8(line));
            break;
        }
    }
    // Whatever else the client says before it leaves is kept too.
    if (ssl || context) {
        QByteArray line;
        timeval shortWait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
        // No reading after a failure, which includes a failed handshake. last() needs a script of
        // at least one line.
        if (failure().isEmpty() && m_script.last() != "CLOSE") {
            while (readLine(line))
                keep(QString::fromUtf8(line));
        }
    } else if (m_script.last() != "CLOSE") {
        QByteArray line;
        timeval shortWait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
        while (readLine(line))
            keep(QString::fromUtf8(line));
    }
    // SSL_set_fd leaves the socket with its owner, so freeing the session does not close it; that
    // is done below.
    if (ssl)
        SSL_free(ssl);
    if (context)
        SSL_CTX_free(context);
    // Cleared before the close, so the destructor does not pick up a number the system may have
    // given to another descriptor.
    m_connection.store(-1);
    ::close(fd);
    finish();
}

void ScriptedIMAPServer::finish()
{
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_doneChanged.notify_all();
}

} // namespace pelmar::test
