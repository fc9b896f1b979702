// Start-up to the first painted message list through the program's own start: the
// application object and its store reading the cache file, then the main window, timed to
// the frame in which its list pane shows the cached lists; with 10 accounts of 500 cached
// messages each and with no account at all. The window's start-up work (secrets, sync, the
// account check) belongs after that frame: a start that touches any of it earlier fails.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "views/list/InboxView.h"
#include "views/shell/MainWindowRootView.h"
#include "views/window/MainWindowContent.h"

#include "BenchRatio.h"
#include "CachedMailSeed.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <ctime>
#include <malloc.h>
#include <memory>

namespace {

using namespace pelmar;
using bench::CachedMailFiles;
using bench::SilentNotifier;

constexpr int accountCount = bench::cachedAccountCount;

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct StartFigures
{
    std::vector<double> wall;
    std::vector<double> cpu;
    int rows = 0;
    // Rows once the store's start-up is over: the whole cached lists.
    int rowsAfterStart = 0;
    // Start-up work found done or under way when the list was painted.
    std::size_t secretCallsBeforePaint = 0;
    int tasksRunningAtPaint = 0;
    int webViewsAtPaint = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One start as main() makes it: the application, then its first main window at once; the
// time ends when the window reports the frame with the cached lists in it. The work that
// frame lets go (the rest of each long cached list among it) then runs to the end of the
// store's start-up, outside the figures.
void startOnce(CachedMailFiles &files, StartFigures &figures)
{
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    PelmarApp::Dependencies dependencies;
    dependencies.defaults = files.defaults.get();
    dependencies.network = &network;
    dependencies.storeServices = files.storeServices(secrets, network, notifier);

    QElapsedTimer timer;
    timer.start();
    const double cpuStart = processSeconds();
    auto app = std::make_unique<PelmarApp>(std::move(dependencies));
    MainWindow *window = app->openMainWindow();
    auto *content = window->findChild<MainWindowContent *>();
    bool painted = false;
    QEventLoop paint;
    QObject::connect(content, &MainWindowContent::cachedListsPainted, &paint, [&] {
        figures.cpu.push_back(processSeconds() - cpuStart);
        figures.wall.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (auto *list = content->findChild<InboxView *>())
            figures.rows = list->listView()->model()->rowCount();
        figures.secretCallsBeforePaint += secrets.calls().size();
        figures.tasksRunningAtPaint += window->root()->taskRunner().isRunning() ? 1 : 0;
        figures.webViewsAtPaint += int(window->findChildren<QWebEngineView *>().size());
        painted = true;
        paint.quit();
    });
    if (!painted) {
        // A window that never reports the frame ends the wait with no rows counted.
        QTimer::singleShot(30000, &paint, &QEventLoop::quit);
        paint.exec();
    }
    if (!painted) {
        figures.rows = 0;
        app.reset();
        return;
    }
    if (!app->store().isStartupFinished()) {
        QEventLoop loop;
        QObject::connect(&app->store(), &MailStore::startupFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (auto *list = content->findChild<InboxView *>())
        figures.rowsAfterStart = list->listView()->model()->rowCount();
    app.reset();
}

// Full cache against no account, alternating, so both see the same load on the machine.
// Medians of wall time and of the process's processor time (every thread); "ratio" is the
// full start over the empty one (target below 2), "storeMs" and "storeCpuMs" the store's
// part alone (target below 300 ms).
void BM_StartToFirstPaintedListFullCacheVsNoAccount(benchmark::State &state)
{
    CachedMailFiles full(accountCount);
    CachedMailFiles empty(0);
    StartFigures fullFigures;
    StartFigures emptyFigures;
    std::vector<double> storeWall;
    std::vector<double> storeCpu;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    // A first start of each outside the figures: fonts, styles and the first window.
    StartFigures warmUp;
    startOnce(full, warmUp);
    startOnce(empty, warmUp);
    for (auto _ : state) {
        startOnce(full, fullFigures);
        startOnce(empty, emptyFigures);
        // The store alone, to its published lists.
        const MailStoreServices services = full.storeServices(secrets, network, notifier);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = processSeconds();
        MailStore store(*full.defaults, true, {}, services);
        if (!store.isStartupFinished()) {
            QEventLoop loop;
            QObject::connect(&store, &MailStore::startupFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        storeWall.push_back(double(timer.nsecsElapsed()) / 1e9);
        storeCpu.push_back(processSeconds() - cpuStart);
        state.SetIterationTime(fullFigures.wall.back());
    }
    if (fullFigures.rows == 0)
        state.SkipWithError("the cached lists were not on screen");
    for (const StartFigures *figures : {&fullFigures, &emptyFigures}) {
        if (figures->secretCallsBeforePaint > 0 || figures->tasksRunningAtPaint > 0 || figures->webViewsAtPaint > 0)
            state.SkipWithError("secrets, sync or the web engine were touched before the list was painted");
    }
    state.counters["rows"] = fullFigures.rows;
    state.counters["rowsAfterStart"] = fullFigures.rowsAfterStart;
    state.counters["fullMs"] = median(fullFigures.wall) * 1e3;
    state.counters["emptyMs"] = median(emptyFigures.wall) * 1e3;
    state.counters["fullCpuMs"] = median(fullFigures.cpu) * 1e3;
    state.counters["emptyCpuMs"] = median(emptyFigures.cpu) * 1e3;
    state.counters["storeMs"] = median(storeWall) * 1e3;
    state.counters["storeCpuMs"] = median(storeCpu) * 1e3;
    state.counters["ratio"] = median(fullFigures.cpu) / median(emptyFigures.cpu);
    state.counters["wallRatio"] = median(fullFigures.wall) / median(emptyFigures.wall);
}
BENCHMARK(BM_StartToFirstPaintedListFullCacheVsNoAccount)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// The longest stretch the GUI thread spent without coming back to its event loop, seen
// as the longest gap between the beats of a 1 ms timer on that thread: in wall time (what
// the user waits, scheduling delays of a busy machine included) and in the thread's own
// processor time within a gap (the work alone).
class GuiBlockProbe
{
public:
    GuiBlockProbe()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(1);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { beat(); });
        m_clock.start();
        m_lastCpu = threadSeconds();
        m_beat.start();
    }
    void stop()
    {
        beat();
        m_beat.stop();
    }
    double longestSeconds() const { return double(m_longest) / 1e9; }
    double longestCpuSeconds() const { return m_longestCpu; }

private:
    static double threadSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    void beat()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double cpu = threadSeconds();
        m_longest = std::max(m_longest, now - m_last);
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }
    QTimer m_beat;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
};

struct RestFigures
{
    std::vector<double> restSeconds;
    std::vector<double> longestBlockSeconds;
    std::vector<double> longestBlockCpuSeconds;
    // Heap in use once all rows are in, less what it was before the start.
    std::vector<double> heapBytes;
    int incomplete = 0;
};

// One start to the first painted list, then from that frame until the list shows all
// `expectedRows` rows: how long that takes and the longest the window could not answer
// meanwhile.
void restOfListOnce(CachedMailFiles &files, int expectedRows, RestFigures &figures)
{
    const double heapBefore = double(mallinfo2().uordblks);
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    PelmarApp::Dependencies dependencies;
    dependencies.defaults = files.defaults.get();
    dependencies.network = &network;
    dependencies.storeServices = files.storeServices(secrets, network, notifier);
    auto app = std::make_unique<PelmarApp>(std::move(dependencies));
    MainWindow *window = app->openMainWindow();
    auto *content = window->findChild<MainWindowContent *>();
    QAbstractItemModel *model = nullptr;
    std::unique_ptr<GuiBlockProbe> probe;
    QElapsedTimer timer;
    bool complete = false;
    QEventLoop loop;
    const auto check = [&] {
        if (!probe || complete || model->rowCount() < expectedRows)
            return;
        complete = true;
        figures.restSeconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        probe->stop();
        figures.longestBlockSeconds.push_back(probe->longestSeconds());
        figures.longestBlockCpuSeconds.push_back(probe->longestCpuSeconds());
        figures.heapBytes.push_back(double(mallinfo2().uordblks) - heapBefore);
        loop.quit();
    };
    QObject::connect(content, &MainWindowContent::cachedListsPainted, &loop, [&] {
        auto *list = content->findChild<InboxView *>();
        if (!list) {
            loop.quit();
            return;
        }
        model = list->listView()->model();
        timer.start();
        probe = std::make_unique<GuiBlockProbe>();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            QObject::connect(model, signal, &loop, check);
        QObject::connect(model, &QAbstractItemModel::modelReset, &loop, check);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &loop, check);
        check();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!complete)
        ++figures.incomplete;
    // The start-up's own end is not part of the figure, but must not spill into the next run.
    if (!app->store().isStartupFinished()) {
        QEventLoop finishing;
        QObject::connect(&app->store(), &MailStore::startupFinished, &finishing, &QEventLoop::quit);
        QTimer::singleShot(30000, &finishing, &QEventLoop::quit);
        finishing.exec();
    }
    app.reset();
}

double spreadOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *high - *low;
}

// In the window, with 10 accounts of 500 cached messages each: from the first painted list
// (the newest rows of each list) until the list holds all its rows, the time ("restMs")
// and the longest block of the GUI thread meanwhile ("longestBlockMs", target at most
// 16 ms; "longestBlockCpuMs" its own processor time, which a loaded machine does not
// stretch), medians with their spread (highest less lowest) over the runs; "heapMB" is
// the heap the started program holds then (the lists, the window, the store).
void BM_RestOfCachedListAfterFirstPaint(benchmark::State &state)
{
    CachedMailFiles full(accountCount);
    // A first start outside the figures: fonts, styles, the first window, and the row count
    // a finished start shows.
    StartFigures warmUp;
    startOnce(full, warmUp);
    const int expectedRows = warmUp.rowsAfterStart;
    RestFigures figures;
    for (auto _ : state) {
        restOfListOnce(full, expectedRows, figures);
        state.SetIterationTime(figures.restSeconds.empty() ? 0 : figures.restSeconds.back());
    }
    if (expectedRows <= warmUp.rows || figures.incomplete > 0)
        state.SkipWithError("the list never showed the rest of its rows after the first frame");
    state.counters["rowsAtPaint"] = warmUp.rows;
    state.counters["rows"] = expectedRows;
    state.counters["restMs"] = median(figures.restSeconds) * 1e3;
    state.counters["restSpreadMs"] = spreadOf(figures.restSeconds) * 1e3;
    state.counters["longestBlockMs"] = median(figures.longestBlockSeconds) * 1e3;
    state.counters["longestBlockSpreadMs"] = spreadOf(figures.longestBlockSeconds) * 1e3;
    state.counters["longestBlockCpuMs"] = median(figures.longestBlockCpuSeconds) * 1e3;
    state.counters["longestBlockCpuSpreadMs"] = spreadOf(figures.longestBlockCpuSeconds) * 1e3;
    state.counters["heapMB"] = median(figures.heapBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RestOfCachedListAfterFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

} // namespace
