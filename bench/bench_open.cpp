// Opening cached messages in the real window: the program's own start over a cache of
// 10 accounts × 500 messages whose newest carry newsletter-sized HTML, then 20 clicks on
// rows of the list, each timed to its body's page having loaded. A probe on the GUI thread
// records every stretch the thread could not serve a 1 ms timer: the block a user feels.
// PELMAR_BENCH_TRACE=1 prints each open's blocks over 4 ms. The program's memory is taken
// before the first open and after the last.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "platform/Error.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/provider/MailProviderService.h"
#include "stores/MailCacheStore.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"
#include "views/list/InboxView.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/MessageBodyPanel.h"
#include "views/shell/OnboardingController.h"
#include "views/window/MainWindowContent.h"

#include "CachedMailSeed.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using namespace pelmar;
using namespace Qt::StringLiterals;

constexpr int accountCount = 10;
constexpr int messagesPerAccount = 500;
// The newest messages of each account carry a full newsletter; older ones a short note.
constexpr int richPerAccount = 40;
constexpr int measuredOpens = 20;

using bench::await;

// Runs the event loop for a while, as a user's pause between two clicks.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString accountID(int a) { return u"imap:person%1@example.com"_s.arg(a); }

int accountIndex(const QString &accountID)
{
    return accountID.section(u'@', 0, 0).mid(QStringLiteral("imap:person").size()).toInt();
}

// A newsletter of about `bytes`: layout tables, inline styles, remote images, tracked links
// and bare addresses in the text.
QString newsletter(qsizetype bytes, int variant)
{
    const QString head =
        u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly %1</title><style type=\"text/css\">"
        u"body{margin:0;padding:0}@media only screen and (max-width:600px){.col{width:100%!important}}</style>"
        u"</head><body style=\"background-color:#f4f4f4\"><center><table role=\"presentation\" width=\"100%\">"_s.arg(
            variant);
    const QString block =
        u"<tr><td class=\"col\" style=\"padding:24px 32px;font-family:Helvetica,Arial,sans-serif;font-size:16px;"
        u"line-height:24px;color:#333333\">"
        u"<a href=\"https://click.example.com/ls/click?upn=aBcDeFgHiJkLmNoPqRsTuVwXyZ%1\" target=\"_blank\">"
        u"<img src=\"https://img.example.com/story%1.jpg\" width=\"536\" alt=\"Story\" style=\"display:block;border:0\"></a>"
        u"<h2 style=\"margin:16px 0 8px\">Five stories worth your time</h2>"
        u"<p>Our editors read the week so you do not have to. Read the full piece at "
        u"https://news.example.com/2024/06/11/story-of-the-week?utm_source=newsletter&amp;utm_medium=email "
        u"or browse www.news.example.com for the archive. Questions? Write to editors@news.example.com.</p>"
        u"<p style=\"font-size:12px;color:#999999\">You are receiving this because you subscribed. "
        u"<a href=\"https://news.example.com/unsubscribe?id=%1\" style=\"color:#999999\">Unsubscribe</a></p>"
        u"</td></tr>\n"_s.arg(variant);
    QString html = head;
    while (html.size() < bytes)
        html += block;
    html += u"</table></center></body></html>"_s;
    // At its length, as a body decoded from the wire comes: the growth room of the
    // appends would count as the program's memory.
    html.squeeze();
    return html;
}

MailMessage message(int a, int i)
{
    MailMessage m;
    m.id = u"msg-%1-%2"_s.arg(a).arg(i);
    m.threadID = u"thread-%1-%2"_s.arg(a).arg(i / 3);
    m.accountID = accountID(a);
    m.sender = u"Sender %1"_s.arg(i % 40);
    m.senderEmail = u"Sender %1 <sender%1@example.org>"_s.arg(i % 40);
    m.recipients = {accountID(a)};
    m.subject = u"Quarterly planning notes, part %1"_s.arg(i);
    m.preview = QString(140, QLatin1Char('p'));
    if (i < richPerAccount) {
        // 12 to 120 KB, as newsletters and long replies come.
        const QString html = newsletter(12 * 1024 * (1 + (i * 7 + a) % 10), a * 1000 + i);
        m.body = u"Five stories worth your time. Read the full piece at https://news.example.com/ today.\n"_s.repeated(40);
        m.bodyHTML = html;
    } else {
        m.body = u"Hello \"team\",\n\tthe figures follow.\n"_s.repeated(60);
        m.bodyHTML = u"<p style=\"margin:0\">Hello <b>team</b>,</p>\n"_s.repeated(60);
    }
    m.receivedAt = Date::fromSecondsSinceReferenceDate(790'000'000 - i * 60.0 - a);
    // New mail at the top: opening it marks its conversation read.
    m.isUnread = i < richPerAccount;
    m.labelIDs = {u"INBOX"_s};
    return m;
}

// A server that answers at once: the newest page as cached, a conversation with its
// messages, and every read mark accepted. The rest is not offered.
class CachedServer final : public MailProviderService
{
public:
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString>, int,
                                      StopToken) override
    {
        if (mailbox != MailboxKind::inbox)
            co_return MailPage{};
        MailPage page;
        const int a = accountIndex(accountID);
        // As an IMAP server's list page comes: envelopes without bodies, which the cache
        // already holds.
        for (int i = 0; i < 50; ++i) {
            MailMessage listed = message(a, i);
            listed.body.clear();
            listed.bodyHTML.reset();
            listed.bodyDeferred = true;
            page.messages.append(listed);
        }
        page.nextPageToken = u"next"_s;
        co_return page;
    }
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken) override
    {
        const int a = accountIndex(accountID);
        const int first = threadID.section(u'-', 2, 2).toInt() * 3;
        QList<MailMessage> messages;
        for (int i = first; i < std::min(first + 3, messagesPerAccount); ++i) {
            MailMessage m = message(a, i);
            m.isUnread = false;
            messages.append(m);
        }
        co_return messages;
    }
    QCoro::Task<void> markAsRead(QString, QString, StopToken) override { co_return; }
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken, QString, StopToken) override { no(); }
    QCoro::Task<MailPage> labelPage(QString, QString, std::optional<QString>, int, StopToken) override { no(); }
    QCoro::Task<QList<GmailLabel>> labels(QString, bool, StopToken) override { co_return {}; }
    QCoro::Task<QList<MailMessage>> search(QString, std::optional<QString>, QString, int, StopToken) override { no(); }
    QCoro::Task<DeliveryReport> send(OutgoingMessage, MailAccount, StopToken) override { no(); }
    QCoro::Task<void> moveToTrash(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreFromTrash(QString, QString, std::optional<MessageOrigin>, StopToken) override { no(); }
    QCoro::Task<void> permanentlyDelete(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> markAsUnread(QString, QString, StopToken) override { co_return; }
    QCoro::Task<void> archive(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreToInbox(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> setStarred(bool, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> applyLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> removeLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<GmailLabel> createLabel(QString, QString, StopToken) override { no(); }
    QCoro::Task<GmailLabel> renameLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> deleteLabel(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> moveToLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> reportSpam(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreFromSpam(QString, QString, StopToken) override { no(); }
    QCoro::Task<QByteArray> attachmentData(QString, IncomingAttachment, QString, StopToken) override { no(); }
    QCoro::Task<void> willReconnect(QString) override { co_return; }
    QCoro::Task<void> didReconnect(QString) override { co_return; }
    QCoro::Task<void> didCancelReconnect(QString) override { co_return; }

private:
    [[noreturn]] static void no() { throw Error(u"Not available in the benchmark."_s); }
};

using bench::SilentNotifier;

// A 1 ms timer on the GUI thread: a gap between two ticks beyond the interval is a stretch
// in which the thread served nothing else, input and painting included.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_blocks.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    // Called on every tick, after the gap is recorded.
    std::function<void()> onTick;
    const std::vector<double> &blocksMs() const { return m_blocks; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double gapMs = double(now - m_last) / 1e6 - 1.0;
        if (gapMs > 1.0)
            m_blocks.push_back(gapMs);
        m_last = now;
        if (onTick)
            onTick();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_blocks;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Session
{
    Session()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(u"Pelmar.conf"_s));
        QList<MailAccount> list;
        {
            MailCacheStore cache(cachePath());
            await(cache.open());
            for (int a = 0; a < accountCount; ++a) {
                list.append(MailAccount{accountID(a), accountID(a), u"Person %1"_s.arg(a), 0, false, MailProvider::imap});
                QList<MailMessage> inbox;
                for (int i = 0; i < messagesPerAccount; ++i)
                    inbox.append(message(a, i));
                await(cache.savePage(inbox, accountID(a), MailboxKind::inbox, true, u"next"_s));
            }
        }
        defaults->setData(u"mailAccounts.v1"_s, json::encode(list));
        OnboardingController(*defaults).completeTour();

        PelmarApp::Dependencies dependencies;
        dependencies.defaults = defaults.get();
        dependencies.network = &network;
        dependencies.storeServices.secrets = &secrets;
        dependencies.storeServices.network = &network;
        dependencies.storeServices.notifier = &notifier;
        dependencies.storeServices.imap = &server;
        dependencies.storeServices.cacheDatabasePath = cachePath();
        dependencies.storeServices.appFolder = AppFolder(dir.filePath(u"data"_s), dir.filePath(u"tmp"_s));
        app = std::make_unique<PelmarApp>(std::move(dependencies));
        window = app->openMainWindow();
        window->resize(1280, 860);
        content = window->findChild<MainWindowContent *>();
    }
    ~Session()
    {
        app.reset();
    }
    QString cachePath() const { return dir.filePath(u"MailCache.sqlite3"_s); }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    CachedServer server;
    std::unique_ptr<PelmarApp> app;
    QPointer<MainWindow> window;
    QPointer<MainWindowContent> content;
};

struct OpenFigures
{
    bool loaded = false;
    double wallMs = 0;
    double longestBlockMs = 0;
    int stalls = 0;
    // The GUI thread's processor time for the click itself: the block without the load
    // other processes put on the machine.
    double clickCpuMs = 0;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Clicks the row and waits until the body of the message it shows has loaded in a page,
// then 400 ms more, so work the open leaves behind (the read mark, the conversation's
// answer, painting) counts with it.
OpenFigures openRow(Session &session, QListView *list, int row, StallProbe &probe)
{
    OpenFigures figures;
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    idle(150);
    MessageBodyPanel *panel = session.window->findChild<MessageBodyPanel *>();
    QPointer<EmailHTMLView> before = panel ? panel->htmlView() : nullptr;
    QPointer<EmailHTMLView> watched;
    bool done = false;
    QEventLoop loop;
    QElapsedTimer timer;
    probe.onTick = [&] {
        if (done || watched)
            return;
        MessageBodyPanel *current = session.window->findChild<MessageBodyPanel *>();
        EmailHTMLView *view = current ? current->htmlView() : nullptr;
        if (!view || view == before.data())
            return;
        watched = view;
        QObject::connect(view, &EmailHTMLView::loadFinished, &loop, [&](bool ok) {
            if (done)
                return;
            done = true;
            figures.loaded = ok;
            figures.wallMs = double(timer.nsecsElapsed()) / 1e6;
            QTimer::singleShot(400, &loop, &QEventLoop::quit);
        });
    };
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    probe.start();
    timer.start();
    const QPoint at = list->viewport()->mapTo(session.window, list->visualRect(index).center());
    const double cpuBefore = threadCpuMs();
    QTest::mouseClick(session.window->windowHandle(), Qt::LeftButton, {}, at);
    figures.clickCpuMs = threadCpuMs() - cpuBefore;
    loop.exec();
    probe.stop();
    probe.onTick = nullptr;
    if (qEnvironmentVariableIsSet("PELMAR_BENCH_TRACE")) {
        QStringList blocks;
        for (double block : probe.blocksMs())
            if (block > 4)
                blocks << QString::number(block, 'f', 1);
        qInfo("open row %d: loaded %d in %.1f ms; click %.1f ms of processor time; blocks %s", row,
              int(figures.loaded), figures.wallMs, figures.clickCpuMs, qPrintable(blocks.join(u' ')));
    }
    for (double block : probe.blocksMs()) {
        figures.longestBlockMs = std::max(figures.longestBlockMs, block);
        if (block > 16.0)
            ++figures.stalls;
    }
    return figures;
}

// The program's memory at one moment, in megabytes. The resident set is this process's
// alone: the web engine renders pages in processes of its own, which are not counted
// (its GPU thread and network service run in this one and are). The heap is what the
// allocator has handed out and not had back, in every arena and in blocks mapped on
// their own; memory freed and kept for reuse shows in the resident set only.
struct MemoryFigures
{
    double residentMB = 0;
    double heapMB = 0;
};

MemoryFigures memoryNow()
{
    MemoryFigures figures;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            figures.residentMB = std::stod(line.substr(6)) / 1024.0; // in kB
            break;
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    figures.heapMB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    return figures;
}

// "firstOpenMs" is the first message of the session (the web engine's first page among
// it, unless started before); the other figures are over the 20 opens after it: the
// median of each open's longest block of the GUI thread, the longest of all, the count of
// blocks over 16 ms, the median time from click to loaded page and the median processor
// time of the GUI thread for the click (blocks are wall time, so a loaded machine
// lengthens them; the processor time shows the work itself). "listRssMB" and "listHeapMB"
// are the program's memory once the list is painted and looked at, before any open;
// "openedRssMB" and "openedHeapMB" the same three seconds after the last of the 21 opens, so
// the difference is what opening cost.
// One window session; the figures by name, or the reason it could not be measured.
struct WindowFigures
{
    std::vector<std::pair<std::string, double>> counters;
    double iterationSeconds = 0;
    QString error;
};

WindowFigures skipped(WindowFigures &figures, const char *reason)
{
    figures.error = QString::fromLatin1(reason);
    return figures;
}

WindowFigures measureWindowSession()
{
    WindowFigures result;
    {
        Session session;
        if (!session.content) {
            return skipped(result, "no window content");
        }
        bool painted = false;
        QEventLoop paint;
        QObject::connect(session.content, &MainWindowContent::cachedListsPainted, &paint, [&] {
            painted = true;
            paint.quit();
        });
        QTimer::singleShot(30'000, &paint, &QEventLoop::quit);
        paint.exec();
        if (!painted) {
            return skipped(result, "the cached lists were not painted");
        }
        if (!session.app->store().isStartupFinished()) {
            QEventLoop loop;
            QObject::connect(&session.app->store(), &MailStore::startupFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // The user looks at the list before the first click.
        idle(3000);
        auto *inbox = session.content->findChild<InboxView *>();
        QListView *list = inbox ? inbox->listView() : nullptr;
        if (!list || list->model()->rowCount() < measuredOpens + 1) {
            return skipped(result, "the list has too few rows");
        }
        const MemoryFigures listed = memoryNow();
        StallProbe probe;
        const OpenFigures first = openRow(session, list, 0, probe);
        std::vector<double> longest;
        std::vector<double> wall;
        std::vector<double> clickCpu;
        double worst = 0;
        int stalls = 0;
        int loaded = 0;
        for (int row = 1; row <= measuredOpens; ++row) {
            const OpenFigures figures = openRow(session, list, row, probe);
            longest.push_back(figures.longestBlockMs);
            wall.push_back(figures.wallMs);
            clickCpu.push_back(figures.clickCpuMs);
            worst = std::max(worst, figures.longestBlockMs);
            stalls += figures.stalls;
            loaded += figures.loaded ? 1 : 0;
        }
        // The user reads the last message before the figure is taken, as the list was
        // looked at before the first click.
        idle(3000);
        const MemoryFigures opened = memoryNow();
        if (loaded < measuredOpens)
            result.error = QStringLiteral("not every message's page loaded");
        result.iterationSeconds = median(wall) / 1e3;
        result.counters.emplace_back("opened", loaded);
        result.counters.emplace_back("medianBlockMs", median(longest));
        result.counters.emplace_back("worstBlockMs", worst);
        result.counters.emplace_back("stallsOver16ms", stalls);
        result.counters.emplace_back("medianOpenMs", median(wall));
        result.counters.emplace_back("medianClickCpuMs", median(clickCpu));
        result.counters.emplace_back("firstOpenMs", first.wallMs);
        result.counters.emplace_back("firstOpenBlockMs", first.longestBlockMs);
        result.counters.emplace_back("listRssMB", listed.residentMB);
        result.counters.emplace_back("listHeapMB", listed.heapMB);
        result.counters.emplace_back("openedRssMB", opened.residentMB);
        result.counters.emplace_back("openedHeapMB", opened.heapMB);
    }
    return result;
}

// The window's memory is the program's own only in a process of its own: in a whole run,
// the benchmarks before this one leave their caches, engine pages and freed memory in
// this process. The session runs in a fresh process of this binary, as the app starts,
// and reports its figures as lines of "name value".
void BM_OpenCachedMessagesInWindow(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PELMAR_BENCH_CHILD"), QStringLiteral("window-session"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(300'000) || child.exitStatus() != QProcess::NormalExit) {
            child.kill();
            child.waitForFinished(10'000);
            state.SkipWithError("the window session did not finish");
            return;
        }
        double iterationSeconds = 0;
        QString error;
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype space = line.indexOf(' ');
            const QByteArray name = space < 0 ? line : line.left(space);
            const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
            if (name == "error")
                error = QString::fromUtf8(rest);
            else if (name == "iterationSeconds")
                iterationSeconds = rest.toDouble();
            else if (!name.isEmpty())
                state.counters[name.toStdString()] = rest.toDouble();
        }
        state.SetIterationTime(iterationSeconds);
        if (child.exitCode() != 0 && error.isEmpty())
            error = QStringLiteral("the window session failed");
        if (!error.isEmpty())
            state.SkipWithError(error.toStdString().c_str());
    }
}
BENCHMARK(BM_OpenCachedMessagesInWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

namespace pelmar::bench {

int windowSessionChild()
{
    const WindowFigures figures = measureWindowSession();
    for (const auto &[name, value] : figures.counters)
        std::printf("%s %.6f\n", name.c_str(), value);
    std::printf("iterationSeconds %.6f\n", figures.iterationSeconds);
    if (!figures.error.isEmpty())
        std::printf("error %s\n", qPrintable(figures.error));
    std::fflush(stdout);
    return figures.error.isEmpty() ? 0 : 1;
}

} // namespace pelmar::bench
