// Reading the env files of the real test servers' fixtures.
// The location follows the build tree, so each build directory has its own servers.
#include "common/TestServers.h"

#include <QFile>

#include <stdexcept>

namespace pelmar::test {

// Parses the fixture's env file once into m_values, the table that value() searches and
// exportToEnvironment() walks. port() and caCertificates() go through value(), so a missing key
// ends in its exception there too. Changes to the file after this call are not seen.
TestServer TestServer::load(const QString &name)
{
    const QString path = QStringLiteral(PELMAR_BINARY_DIR "/testservers/") + name + QStringLiteral("/env");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the " + name.toStdString() + " test server is not running (no " + path.toStdString()
                                 + "); run these tests through ctest, e.g. ctest -L " + name.toStdString());
    }
    TestServer server;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Only the first '=' splits, so "A=b=c" gives key "A" and value "b=c". A line without '='
        // yields -1 and one starting with '=' yields 0; both are skipped, as is the empty piece
        // after a final newline.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            server.m_values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return server;
}

QString TestServer::value(const QString &key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        throw std::runtime_error("test server value missing: " + key.toStdString());
    return *it;
}

quint16 TestServer::port(const QString &key) const
{
    bool ok = false;
    const uint port = value(key).toUInt(&ok);
    // The range is checked before the cast, because quint16 would turn 65536 into 0.
    if (!ok || port == 0 || port > 65535)
        throw std::runtime_error("test server port invalid: " + key.toStdString());
    return quint16(port);
}

QList<QSslCertificate> TestServer::caCertificates() const
{
    QFile file(value(QStringLiteral("CA_FILE")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("test server CA file unreadable");
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

QSslConfiguration TestServer::tlsConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default CA list instead of adding to it.
    configuration.setCaCertificates(caCertificates());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

void TestServer::exportToEnvironment() const
{
    // qputenv overwrites, so the file's values win over those the test main set.
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
}

} // namespace pelmar::test
