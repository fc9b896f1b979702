// The newest page of 50 from a 10,000-message mailbox on a throwaway Dovecot on loopback,
// through the IMAP/SMTP provider (connect, TLS, login, folder list, select, one range
// fetch, logout), against Python's imaplib doing the same session in turns with it: later
// sessions of one process, and the first session of a fresh one.
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/TrustedCertificates.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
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

// Python's imaplib doing the same session, trusting what Pelmar trusts (the system's CAs
// and the test server's). "first" times one session of a fresh process, its trust setup
// included; "serve" sets up once, then runs one session per line read and answers with
// its seconds.
const QString kImaplibCode = QStringLiteral(R"PY(
import imaplib, ssl, sys, time
host, port, user, password, ca, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
def trust():
    context = ssl.create_default_context()
    context.load_verify_locations(cafile=ca)
    return context
def session(context):
    m = imaplib.IMAP4_SSL(host, port, ssl_context=context)
    m.login(user, password)
    m.list()
    typ, data = m.select("INBOX")
    count = int(data[0])
    m.fetch("%d:%d" % (count - 49, count), "(UID ENVELOPE INTERNALDATE FLAGS RFC822.SIZE)")
    m.logout()
if mode == "first":
    start = time.perf_counter()
    session(trust())
    print(time.perf_counter() - start, flush=True)
else:
    context = trust()
    for line in sys.stdin:
        start = time.perf_counter()
        session(context)
        print(time.perf_counter() - start, flush=True)
)PY");

QStringList imaplibArguments(const Server &s, const char *mode)
{
    return {"-c", kImaplibCode, s.env.value("HOST"), s.env.value("IMAPS_PORT"), s.user, s.env.value("PASSWORD"),
            s.env.value("CA_FILE"), QString::fromLatin1(mode)};
}

// The last line a process wrote, as seconds; 0 when it wrote none.
double secondsFrom(QProcess &process, int timeoutMs)
{
    QByteArray line;
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(timeoutMs))
            return 0;
    }
    line = process.readLine();
    return line.trimmed().toDouble();
}

// The provider of one account on the bench server, as the app sets it up.
struct Account
{
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("Pelmar.conf")};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentials{secrets};
    const QString id = QStringLiteral("imap:bench@example.com");
    std::unique_ptr<IMAPSMTPService> service;

    Account(const QString &host, int port, const QString &user, const QString &password, const QString &caFile)
    {
        IMAPAccountConfiguration c;
        c.email = "bench@example.com";
        c.imapHost = host;
        c.imapPort = port;
        c.imapUsername = user;
        configurations.save(c, id);
        secrets.setItem(IMAPCredentialStore::service, id, json::encode(IMAPAccountCredentials{password, QString()}));
        IMAPSMTPService::Options options;
        options.transport.extraTrustedCAFile = caFile;
        service = std::make_unique<IMAPSMTPService>(configurations, credentials, options);
    }

    // One whole session as a refresh makes it: the folder map is listed every time, as
    // imaplib's session lists too. Seconds of wall time; 0 when the page was wrong.
    double session()
    {
        const auto started = std::chrono::steady_clock::now();
        wait(dropFolderMap(*service, id));
        const MailPage page = wait(service->mailboxPage(id, MailboxKind::inbox, std::nullopt, 50));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return page.messages.size() == 50 ? seconds : 0;
    }
};

// Later sessions of one process, each paired with one of a running imaplib process, in
// turns. The target is "ratio_vs_imaplib" (the median of the pairs) at most 1.0.
void BM_IMAPNewestPageOf50(benchmark::State &state)
{
    Server &s = server();
    if (!s.ready) {
        state.SkipWithError("Dovecot could not be started");
        return;
    }
    Account account(s.env.value("HOST"), s.env.value("IMAPS_PORT").toInt(), s.user, s.env.value("PASSWORD"),
                    s.env.value("CA_FILE"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), imaplibArguments(s, "serve"));
    if (!python.waitForStarted(10000)) {
        state.SkipWithError("imaplib could not be started");
        return;
    }
    const auto imaplibSession = [&] {
        python.write("go\n");
        return secondsFrom(python, 60000);
    };
    // Both sides' first sessions (trust setup, the server's caches) are not later sessions.
    account.session();
    imaplibSession();
    bench::PairedRatio ratio;
    bool failed = false;
    bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        double ours = 0;
        double theirs = 0;
        if (round % 2 == 0) {
            ours = account.session();
            theirs = imaplibSession();
        } else {
            theirs = imaplibSession();
            ours = account.session();
        }
        if (ours <= 0 || theirs <= 0)
            failed = true;
        else
            ratio.add(ours, theirs);
    }, {.minimum = 15, .maximum = 400, .tolerance = 0.04, .budget = std::chrono::seconds(90)});
    python.closeWriteChannel();
    python.waitForFinished(10000);
    if (failed || ratio.samples() == 0) {
        state.SkipWithError("a session failed");
        return;
    }
    state.counters["pelmar_ms"] = ratio.numerator().seconds() * 1000;
    state.counters["imaplib_ms"] = ratio.denominator().seconds() * 1000;
    ratio.report(state, "ratio_vs_imaplib");
    state.counters["meets"] = ratio.median() <= 1.0 ? 1 : 0;
}
BENCHMARK(BM_IMAPNewestPageOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The first session of a fresh process, each side in a process of its own, in turns:
// imaplib's includes setting up its trust; Pelmar's starts reading the system's
// certificates at the same moment, as the app does once its first list is painted.
void BM_IMAPFirstSessionOfAProcess(benchmark::State &state)
{
    Server &s = server();
    if (!s.ready) {
        state.SkipWithError("Dovecot could not be started");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELMAR_BENCH_CHILD"), QStringLiteral("imap-first-session"));
    for (const char *key : {"HOST", "IMAPS_PORT", "PASSWORD", "CA_FILE"})
        environment.insert(QStringLiteral("PELMAR_BENCH_") + QLatin1String(key), s.env.value(QLatin1String(key)));
    environment.insert(QStringLiteral("PELMAR_BENCH_USER"), s.user);
    const auto ours = [&] {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        const double seconds = secondsFrom(child, 120000);
        child.waitForFinished(30000);
        return seconds;
    };
    const auto theirs = [&] {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), imaplibArguments(s, "first"));
        const double seconds = secondsFrom(python, 120000);
        python.waitForFinished(30000);
        return seconds;
    };
    bench::PairedRatio ratio;
    bool failed = false;
    bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        if (a <= 0 || b <= 0)
            failed = true;
        else
            ratio.add(a, b);
    }, {.minimum = 11, .maximum = 101, .tolerance = 0.06, .budget = std::chrono::seconds(90)});
    if (failed || ratio.samples() == 0) {
        state.SkipWithError("a session failed");
        return;
    }
    state.counters["pelmar_ms"] = ratio.numerator().seconds() * 1000;
    state.counters["imaplib_ms"] = ratio.denominator().seconds() * 1000;
    ratio.report(state, "ratio_vs_imaplib");
}
BENCHMARK(BM_IMAPFirstSessionOfAProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

namespace pelmar::bench {

// The child of BM_IMAPFirstSessionOfAProcess: one session, its seconds on standard output.
int imapFirstSessionChild()
{
    const auto value = [](const char *key) { return qEnvironmentVariable((std::string("PELMAR_BENCH_") + key).c_str()); };
    Account account(value("HOST"), value("IMAPS_PORT").toInt(), value("USER"), value("PASSWORD"), value("CA_FILE"));
    const auto started = std::chrono::steady_clock::now();
    TrustedCertificates::prepare();
    const MailPage page = wait(account.service->mailboxPage(account.id, MailboxKind::inbox, std::nullopt, 50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (page.messages.size() != 50)
        return 1;
    std::printf("%.6f\n", seconds);
    std::fflush(stdout);
    return 0;
}

} // namespace pelmar::bench
