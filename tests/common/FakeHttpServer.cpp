// The scripted HTTP/1.1 server of the service tests: request parsing, per-connection
// keep-alive with answers in request order, delays, held answers and optional TLS.
#include "common/FakeHttpServer.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace pelmar::test {

namespace {

// Everything the TLS mode needs, held in memory: the CA list is what a client under test has to
// trust, while the certificate and key identify the server itself.
struct TlsMaterial
{
    QList<QSslCertificate> ca;
    QSslCertificate certificate;
    QSslKey key;
};

// Runs openssl synchronously in the folder, so relative file names in the arguments resolve there.
// A failed start, a run over 30 seconds, a crash and a nonzero exit code all end in an exception.
void runOpenSsl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // openssl reports errors on stderr; merging the channels puts that text into the exception
    // message below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// One CA and server certificate per test process; making them takes a few openssl runs.
const TlsMaterial &tlsMaterial()
{
    // The static initializer runs once even with several threads calling. If it throws, nothing is
    // cached and the next call tries again.
    static const TlsMaterial material = [] {
        // The folder is deleted when the lambda returns, so the PEM files must be parsed into
        // memory before then.
        QTemporaryDir dir;
        const QString d = dir.path();
        // Shared by the CA and server key runs. The -nodes option leaves the private keys
        // unencrypted, which lets QSslKey read the server key without a passphrase.
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        runOpenSsl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                          + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                        QStringLiteral("-subj"), QStringLiteral("/CN=Pelmar Test CA"),
                                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
        // Without -x509 this yields a signing request instead of a self-signed certificate; the
        // x509 run below signs it with the CA key.
        runOpenSsl(d, QStringList{QStringLiteral("req")} + ec
                          + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                        QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        QFile ext(d + QStringLiteral("/server.ext"));
        if (!ext.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write server.ext");
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature,keyAgreement\n");
        // Closing flushes the text to disk before the separate openssl process reads it.
        ext.close();
        runOpenSsl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                       QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                       QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                       QStringLiteral("server.pem")});
        TlsMaterial m;
        m.ca = QSslCertificate::fromData(readAll(d + QStringLiteral("/ca.pem")), QSsl::Pem);
        m.certificate = QSslCertificate(readAll(d + QStringLiteral("/server.pem")), QSsl::Pem);
        m.key = QSslKey(readAll(d + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
        // The Qt classes report unparsable PEM through empty or null objects rather than
        // exceptions, so a failed load has to be caught here instead of surfacing later as a
        // failed handshake.
        if (m.ca.isEmpty() || m.certificate.isNull() || m.key.isNull())
            throw std::runtime_error("test TLS material could not be loaded");
        return m;
    }();
    return material;
}

// The phrase is informational, as clients act on the number. An unlisted status such as 418 still
// gives a well-formed status line, "418 Status".
QString reasonPhrase(int status)
{
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 204: return QStringLiteral("No Content");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 304: return QStringLiteral("Not Modified");
    case 307: return QStringLiteral("Temporary Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 409: return QStringLiteral("Conflict");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Status");
    }
}

// Plus signs must become spaces before percent-decoding: "a+b%2Bc" gives "a b+c". In the opposite
// order the decoded %2B would turn into a space too.
QString decodeQueryPart(QByteArray part)
{
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

// Whether a response with this status carries no body by definition.
bool statusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

} // namespace

// ---------------------------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // Names compare without regard to case, and the first match wins when a header is repeated. An
    // absent header and one with an empty value both give an empty result; hasHeader() tells them
    // apart.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Returns the first item of that name, already decoded. For "?flag&x=1", "flag" gives an empty
// string, whereas an absent name gives nullopt.
std::optional<QString> RecordedRequest::queryValue(const QString &name) const
{
    for (const auto &[key, value] : queryItems) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

FakeHttpResponse FakeHttpResponse::json(int status, const QByteArray &body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8")});
    return response;
}

FakeHttpResponse FakeHttpResponse::text(int status, const QByteArray &body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=UTF-8")});
    return response;
}

// Appends without replacing, so adding a Content-Type to a json() or text() response sends two
// such lines. The returned reference allows chaining.
FakeHttpResponse &FakeHttpResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

// ---------------------------------------------------------------------------------------

struct FakeHttpServer::Connection
{
    int index = 0;
    // Guarded pointer: it becomes null if the socket is destroyed elsewhere, which is why users
    // test it before use.
    QPointer<QTcpSocket> socket;
    // Bytes received but not yet consumed as a complete request; may hold part of one request or
    // several pipelined ones.
    QByteArray buffer;
    bool awaitingResponse = false; // answers go out in request order: parse on after it
    bool closeAfterResponse = false;
};

// An answer parked by respond() until releaseHeld(). It refers to its connection by index, since
// the connection may be gone by then.
struct FakeHttpServer::Held
{
    int connectionIndex = 0;
    FakeHttpResponse response;
};

class FakeHttpServer::Listener : public QTcpServer
{
public:
    Listener(FakeHttpServer *owner, bool tls) : QTcpServer(owner), m_owner(owner), m_tls(tls) {}

protected:
    // Takes over the raw descriptor instead of letting QTcpServer queue a pending connection, so
    // the socket type can be chosen here. Sockets are children of the owning server.
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            auto *socket = new QTcpSocket(m_owner);
            socket->setSocketDescriptor(descriptor);
            m_owner->onNewConnection(socket);
            return;
        }
        auto *socket = new QSslSocket(m_owner);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const TlsMaterial &material = tlsMaterial();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(material.certificate);
        configuration.setPrivateKey(material.key);
        // The server asks for no client certificate.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(configuration);
        // Signals are connected before the handshake starts, so nothing it triggers is missed. On
        // an encrypted socket readyRead announces decrypted data, so parsing is the same for both
        // transports.
        m_owner->onNewConnection(socket);
        socket->startServerEncryption();
    }

private:
    FakeHttpServer *m_owner;
    bool m_tls;
};

FakeHttpServer::FakeHttpServer(Transport transport, QObject *parent) : QObject(parent), m_transport(transport)
{
    // Fetched before listening: the first TLS server in the process pays for the openssl runs here
    // rather than during a client's connect.
    if (m_transport == Transport::tls)
        m_caCertificates = tlsMaterial().ca;
    m_server = new Listener(this, m_transport == Transport::tls);
    // Port 0 lets the system pick a free port, so servers can run side by side; port() reports the
    // choice.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("FakeHttpServer could not listen on 127.0.0.1");
}

FakeHttpServer::~FakeHttpServer()
{
    // Accepting stops first, so no connection is added while the map is walked.
    m_server->close();
    for (auto &[index, connection] : m_connections) {
        if (connection->socket) {
            // abort() emits disconnected synchronously. Left connected, that signal would reach
            // closeConnection(), which erases from the map this loop is iterating.
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Transport::tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

// The argument is appended directly after the port, so it must start with a slash.
QUrl FakeHttpServer::url(const QString &pathAndQuery) const { return QUrl(baseUrl() + pathAndQuery); }

quint16 FakeHttpServer::port() const { return m_server->serverPort(); }

QList<QSslCertificate> FakeHttpServer::caCertificates() const { return m_caCertificates; }

// The handler is a fallback: respond() calls it when no queued answer matches the request.
void FakeHttpServer::setHandler(Handler handler) { m_handler = std::move(handler); }

// Answers for the same method and path are used up in the order they were added. The path is
// matched exactly in decoded form and without the query: a request for "/a%20b?x=1" takes the
// answer queued under "/a b".
void FakeHttpServer::enqueue(const QByteArray &method, const QString &path, FakeHttpResponse response)
{
    m_queued[{method, path}].push_back(std::move(response));
}

// Lists that have been used up stay in the map and add zero, so a result of 0 means each queued
// answer has been taken.
std::size_t FakeHttpServer::queuedCount() const
{
    std::size_t count = 0;
    for (const auto &entry : m_queued)
        count += entry.second.size();
    return count;
}

// Includes answers whose connection has closed since; releaseHeld() discards those.
qsizetype FakeHttpServer::heldCount() const { return qsizetype(m_held.size()); }

void FakeHttpServer::releaseHeld()
{
    // The list is emptied before sending, so an answer held from now on belongs to the next
    // release.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto &entry : held) {
        if (m_connections.contains(entry->connectionIndex))
            sendResponse(entry->connectionIndex, entry->response);
    }
}

// The count is compared with all recorded requests, not just those arriving during the call.
// Returns false if the timeout passes first.
bool FakeHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    if (m_requests.size() >= count)
        return true;
    // The nested loop keeps the server itself running while the test waits, as sockets and timers
    // are served by the same thread's events.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Using the loop as context object removes this connection when the function returns, so the
    // captured references cannot outlive it. The request is recorded before the signal is emitted,
    // so the size already includes it.
    connect(this, &FakeHttpServer::requestReceived, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeout);
    loop.exec();
    return m_requests.size() >= count;
}

void FakeHttpServer::onNewConnection(QTcpSocket *socket)
{
    // Timers and held answers keep this number instead of a pointer. As the counter only rises, a
    // late answer for a closed connection finds no entry rather than hitting a newer client.
    const int index = ++m_connectionCount;
    auto connection = std::make_unique<Connection>();
    connection->index = index;
    connection->socket = socket;
    m_connections.emplace(index, std::move(connection));
    connect(socket, &QTcpSocket::readyRead, this, [this, index] { processBuffer(index); });
    connect(socket, &QTcpSocket::disconnected, this, [this, index] { closeConnection(index); });
}

// Safe to reach twice for one connection: the second call finds no entry and returns.
void FakeHttpServer::closeConnection(int connectionIndex)
{
    auto it = m_connections.find(connectionIndex);
    if (it == m_connections.end())
        return;
    if (it->second->socket) {
        it->second->socket->disconnect(this);
        // This often runs inside the socket's own disconnected signal, so the socket must survive
        // until control is back in the event loop.
        it->second->socket->deleteLater();
    }
    m_connections.erase(it);
}

// Handles at most one request per call. It runs on new data and again after an answer if bytes are
// left over. Until a request is complete nothing is consumed, and the next call parses it from the
// start.
void FakeHttpServer::processBuffer(int connectionIndex)
{
    auto it = m_connections.find(connectionIndex);
    if (it == m_connections.end() || !it->second->socket)
        return;
    Connection &connection = *it->second;
    connection.buffer += connection.socket->readAll();
    // One request at a time per connection: later bytes just collect in the buffer until
    // sendResponse() clears the flag. This keeps answers in request order even when one is delayed
    // or held.
    if (connection.awaitingResponse)
        return;

    const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting at the line feed leaves a carriage return at each line's end, which the trimming
    // below removes.
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    if (requestLine.size() != 3) {
        connection.closeAfterResponse = true;
        connection.awaitingResponse = true;
        sendResponse(connectionIndex, FakeHttpResponse::text(400, "bad request line"));
        return;
    }
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    request.rawPath = question < 0 ? target : target.left(question);
    request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    if (!request.rawQuery.isEmpty()) {
        // Items are split before decoding, so an encoded %26 or %3D stays part of its text. Only
        // the first equals sign separates: "x=a=b&q=1+2" gives x as "a=b" and q as "1 2".
        for (const QByteArray &item : request.rawQuery.split('&')) {
            const qsizetype equals = item.indexOf('=');
            if (equals < 0)
                request.queryItems.append({decodeQueryPart(item), QString()});
            else
                request.queryItems.append({decodeQueryPart(item.left(equals)), decodeQueryPart(item.mid(equals + 1))});
        }
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool chunked = request.header("Transfer-Encoding").toLower().contains("chunked");
    // A missing or unreadable length converts to 0, meaning no body.
    const qsizetype bodyLength = request.header("Content-Length").toLongLong();
    // The 4 covers the blank-line separator. For "POST /a HTTP/1.1" with the single header
    // "Content-Length: 5", headerEnd is 35, the body starts at 39 and 44 bytes are needed.
    if (connection.buffer.size() < headerEnd + 4 + bodyLength)
        return; // the body is still on its way
    request.body = connection.buffer.mid(headerEnd + 4, bodyLength);
    // Removes exactly this request; whatever follows is the start of the next one.
    connection.buffer.remove(0, headerEnd + 4 + bodyLength);
    request.arrival = std::chrono::steady_clock::now();
    request.connectionIndex = connectionIndex;
    if (request.header("Connection").toLower() == "close")
        connection.closeAfterResponse = true;
    // Set before the signal, so data arriving while a slot runs an event loop is buffered and not
    // parsed as a further request.
    connection.awaitingResponse = true;

    m_requests.append(request);
    // A directly connected slot runs before the answer is chosen, so it can still enqueue one for
    // this very request.
    emit requestReceived(request);
    if (chunked) {
        // The chunks are not parsed and may still be in the buffer, where they would be mistaken
        // for the next request; closing afterwards prevents that. The request is recorded, but no
        // queued answer is used up.
        connection.closeAfterResponse = true;
        sendResponse(connectionIndex, FakeHttpResponse::text(501, "chunked request bodies are not supported"));
        return;
    }
    respond(connectionIndex, request);
}

// Picks a queued answer first, then the handler, then a bare 404, and sends it now, later or on
// release.
void FakeHttpServer::respond(int connectionIndex, const RecordedRequest &request)
{
    FakeHttpResponse response;
    auto queued = m_queued.find({request.method, request.path});
    if (queued != m_queued.end() && !queued->second.empty()) {
        response = std::move(queued->second.front());
        queued->second.pop_front();
    } else if (m_handler) {
        response = m_handler(request);
    } else {
        response.status = 404;
    }

    // Hold is tested before delay, and releaseHeld() sends directly, so a held answer ignores its
    // delay.
    if (response.hold) {
        response.hold = false;
        m_held.push_back(std::make_unique<Held>(Held{connectionIndex, std::move(response)}));
        return;
    }
    if (response.delay > std::chrono::milliseconds::zero()) {
        // The response is captured by value because the local is gone when the timer fires. The
        // client may have left meanwhile, hence the check.
        QTimer::singleShot(response.delay, this, [this, connectionIndex, response] {
            if (m_connections.contains(connectionIndex))
                sendResponse(connectionIndex, response);
        });
        return;
    }
    sendResponse(connectionIndex, response);
}

void FakeHttpServer::sendResponse(int connectionIndex, const FakeHttpResponse &response)
{
    auto it = m_connections.find(connectionIndex);
    if (it == m_connections.end() || !it->second->socket)
        return;
    Connection &connection = *it->second;
    QTcpSocket *socket = connection.socket;
    if (response.dropConnection) {
        socket->abort();
        // The abort usually has closed the entry already through the disconnected signal; this
        // call covers the case where none was emitted. The connection reference must not be used
        // from here on.
        closeConnection(connectionIndex);
        return;
    }
    const bool close = response.closeAfter || connection.closeAfterResponse;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status).toLatin1()
        + "\r\n";
    // Scripted headers go out as given. Content-Length and Connection are added below without
    // checking for duplicates.
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // For 204, 304 and 1xx both the length and any scripted body are left out, since a keep-alive
    // client would read body bytes as the start of the next answer.
    if (!statusHasNoBody(response.status))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (!statusHasNoBody(response.status))
        socket->write(response.body);
    connection.awaitingResponse = false;
    if (close) {
        // Pending output is still written before the socket closes. The disconnected signal may
        // arrive within this call and erase the connection, so returning at once matters.
        socket->disconnectFromHost();
        return;
    }
    // A pipelined request may already be waiting in the buffer.
    if (!connection.buffer.isEmpty())
        QTimer::singleShot(0, this, [this, connectionIndex] { processBuffer(connectionIndex); });
}

} // namespace pelmar::test
