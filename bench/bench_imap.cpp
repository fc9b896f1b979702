// The newest page of 50 from a 10,000-message mailbox on a throwaway Dovecot on loopback,
// through the IMAP/SMTP provider (connect, TLS, login, folder list, select, one range
// fetch, logout), against Python's imaplib doing the same session in the same run.
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

using namespace pelmar;

constexpr int kMessages = 10000;

template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    QCoro::Task<void> running = runner();
    if (!result && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

QCoro::Task<bool> dropFolderMap(IMAPSMTPService &service, QString account)
{
    QCoro::Task<void> dropping = service.didReconnect(account);
    co_await dropping;
    co_return true;
}

// The test-server script of this source tree.
QString dovecotScript()
{
    const QString relative = QStringLiteral("scripts/testservers/dovecot");
    const QStringList roots{qEnvironmentVariable("PELMAR_SOURCE_DIR"),
                            QCoreApplication::applicationDirPath() + QStringLiteral("/../.."),
                            QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/..")};
    for (const QString &root : roots) {
        if (!root.isEmpty() && QFileInfo::exists(root + u'/' + relative))
            return root + u'/' + relative;
    }
    return relative;
}

// A Dovecot of its own for the run, a user of its own, the mailbox seeded by APPEND.
struct Server
{
    QTemporaryDir state;
    QHash<QString, QString> env;
    QString user = QStringLiteral("bench");
    QString script = dovecotScript();
    bool ready = false;

    Server()
    {
        if (QProcess::execute(script, {"start", state.path()}) != 0)
            return;
        QFile file(state.filePath("env"));
        if (!file.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        MailTransportOptions options;
        options.extraTrustedCAFile = env.value("CA_FILE");
        IMAPConnection connection(env.value("HOST"), env.value("IMAPS_PORT").toInt(), MailServerSecurity::implicitTLS,
                                  options, std::make_shared<std::atomic<bool>>(false));
        connection.connect();
        connection.login(user, env.value("PASSWORD"));
        for (int n = 1; n <= kMessages; ++n) {
            const QByteArray message = "From: Sender " + QByteArray::number(n % 97) + " <s" + QByteArray::number(n % 97)
                + "@example.com>\r\nTo: me@example.com\r\nSubject: Message number " + QByteArray::number(n)
                + "\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\nMessage-ID: <b" + QByteArray::number(n)
                + "@example.com>\r\n\r\nBody of message " + QByteArray::number(n) + "\r\n";
            connection.append("INBOX", message, {}, QDateTime::currentDateTimeUtc());
        }
        connection.disconnect();
        ready = true;
    }
    ~Server()
    {
        QProcess::execute(script, {"stop", state.path()});
    }
};

Server &server()
{
    static Server instance;
    return instance;
}

// Mean seconds of one imaplib session fetching the same page, measured in Python itself.
double imaplibSeconds(const Server &s, int sessions)
{
    const QString code = QStringLiteral(R"PY(
import imaplib, ssl, sys, time
host, port, user, password, ca, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
context = ssl.create_default_context(cafile=ca)
start = time.perf_counter()
for _ in range(n):
    m = imaplib.IMAP4_SSL(host, port, ssl_context=context)
    m.login(user, password)
    m.list()
    typ, data = m.select("INBOX")
    count = int(data[0])
    m.fetch("%d:%d" % (count - 49, count), "(UID ENVELOPE INTERNALDATE FLAGS RFC822.SIZE)")
    m.logout()
print((time.perf_counter() - start) / n)
)PY");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", code, s.env.value("HOST"), s.env.value("IMAPS_PORT"), s.user, s.env.value("PASSWORD"),
                  s.env.value("CA_FILE"), QString::number(sessions)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return 0;
    return python.readAllStandardOutput().trimmed().toDouble();
}

void BM_IMAPNewestPageOf50(benchmark::State &state)
{
    Server &s = server();
    if (!s.ready) {
        state.SkipWithError("Dovecot could not be started");
        return;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("Pelmar.conf"));
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations(defaults);
    IMAPCredentialStore credentials(secrets);
    const QString account = QStringLiteral("imap:bench@example.com");
    IMAPAccountConfiguration c;
    c.email = "bench@example.com";
    c.imapHost = s.env.value("HOST");
    c.imapPort = s.env.value("IMAPS_PORT").toInt();
    c.imapUsername = s.user;
    configurations.save(c, account);
    secrets.setItem(IMAPCredentialStore::service, account,
                    json::encode(IMAPAccountCredentials{s.env.value("PASSWORD"), QString()}));
    IMAPSMTPService::Options options;
    options.transport.extraTrustedCAFile = s.env.value("CA_FILE");
    IMAPSMTPService service(configurations, credentials, options);

    for (auto _ : state) {
        // The folder map is listed every time, as imaplib's session lists too.
        wait(dropFolderMap(service, account));
        const MailPage page = wait(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
        if (page.messages.size() != 50) {
            state.SkipWithError("wrong page size");
            return;
        }
        benchmark::DoNotOptimize(page);
    }
    // The ratio: the same number of sessions of each, one after the other, in this run.
    const auto started = std::chrono::steady_clock::now();
    constexpr int sessions = 20;
    for (int i = 0; i < sessions; ++i) {
        wait(dropFolderMap(service, account));
        benchmark::DoNotOptimize(wait(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50)));
    }
    const double pelmarSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / sessions;
    const double pythonSeconds = imaplibSeconds(s, sessions);
    state.counters["pelmar_ms"] = pelmarSeconds * 1000;
    state.counters["imaplib_ms"] = pythonSeconds * 1000;
    state.counters["ratio_vs_imaplib"] = pythonSeconds > 0 ? pelmarSeconds / pythonSeconds : 0;
}
BENCHMARK(BM_IMAPNewestPageOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

} // namespace
