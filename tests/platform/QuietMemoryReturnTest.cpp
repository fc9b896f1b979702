// Freed memory goes back after a burst of work, once: not while the work goes on, caches
// first, and again when more work came while a release was under way.
#include "platform/QuietMemoryReturn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace pelmar {
namespace {

TEST(QuietMemoryReturn, ReleasesOnceAfterEachBurstCachesFirstAndAgainAfterWorkDuringARelease)
{
    std::mutex mutex;
    QStringList steps;
    const auto record = [&](const QString &step) {
        std::lock_guard lock(mutex);
        steps.append(step);
    };
    std::atomic<int> released = 0;
    bool workDuringPrepare = false;
    QuietMemoryReturn quiet(
        250ms,
        [&]() -> QCoro::Task<void> {
            record(QStringLiteral("prepare"));
            if (std::exchange(workDuringPrepare, false))
                quiet.noteWork();
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(30ms);
            co_await pause;
        },
        [&] {
            record(QStringLiteral("release"));
            ++released;
        });

    // A burst: each call puts the release off.
    for (int i = 0; i < 5; ++i) {
        quiet.noteWork();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return released.load() == 1; }, 5000));
    QTest::qWait(400);
    EXPECT_EQ(released.load(), 1) << "one release per burst";

    // Work while the caches are being emptied: a second release follows on its own.
    workDuringPrepare = true;
    quiet.noteWork();
    ASSERT_TRUE(QTest::qWaitFor([&] { return released.load() == 3; }, 5000));
    QTest::qWait(400);
    EXPECT_EQ(released.load(), 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, (QStringList{"prepare", "release", "prepare", "release", "prepare", "release"}));
}

} // namespace
} // namespace pelmar
