// What a real test server's ctest fixture (scripts/testservers) tells its tests: host,
// ports, credentials, CA file and so on, read from the env file the fixture wrote.
#pragma once

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace pelmar::test {

class TestServer
{
public:
    // Reads <build dir>/testservers/<name>/env ("dovecot", "smtp", "keyring"). Throws
    // std::runtime_error when the fixture has not run: run such tests through ctest
    // (e.g. `ctest -L dovecot`), which starts and stops the server around them.
    static TestServer load(const QString &name);

    // Throws std::runtime_error for a key the fixture did not write.
    QString value(const QString &key) const;
    quint16 port(const QString &key) const;
    const QHash<QString, QString> &values() const { return m_values; }

    // The CA of the server's certificate (CA_FILE) and a TLS configuration trusting only it.
    QList<QSslCertificate> caCertificates() const;
    QSslConfiguration tlsConfiguration() const;

    // Puts every KEY=VALUE of the file into this process's environment (the keyring
    // fixture's bus address and home), before anything connects to the session bus.
    void exportToEnvironment() const;

private:
    QHash<QString, QString> m_values;
};

} // namespace pelmar::test
