// The serial worker: order, thread placement, results, errors and shutdown.
#include "platform/SerialWorker.h"

#include "platform/Error.h"

#include "common/TestWait.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

using namespace pelmar;

namespace {
// Stores the result after the co_await, thus on the thread that resumed it, which is reported
// through resumedOn. Both pointers must stay valid until the task has finished.
QCoro::Task<void> collect(QCoro::Task<int> task, std::vector<int> *out, QThread **resumedOn)
{
    out->push_back(co_await std::move(task));
    *resumedOn = QThread::currentThread();
}
} // namespace

TEST(PlatformSerialWorker, RunsJobsInOrderOnItsThreadAndResumesOnTheOwner)
{
    SerialWorker worker(QStringLiteral("test-worker"));
    // Guards the two vectors the jobs write on the worker thread. results needs no lock, as it is
    // filled after resumption on the owner's thread.
    std::mutex mutex;
    std::vector<int> ranInOrder;
    std::vector<QThread *> ranOn;
    std::vector<int> results;
    QThread *resumedOn = nullptr;
    std::vector<QCoro::Task<void>> tasks;
    // All twenty jobs are submitted before the first wait, so they can queue up and their order
    // means something. Each captures i by value, because the loop has moved on by the time the job
    // runs.
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(collect(worker.run([&, i] {
                                    std::lock_guard lock(mutex);
                                    ranInOrder.push_back(i);
                                    ranOn.push_back(QThread::currentThread());
                                    return i * i;
                                }),
                                &results, &resumedOn));
    }
    for (auto &task : tasks)
        pelmar::test::waitFor(std::move(task));

    std::vector<int> expectedOrder(20);
    for (int i = 0; i < 20; ++i)
        expectedOrder[i] = i;
    EXPECT_EQ(ranInOrder, expectedOrder);
    for (QThread *thread : ranOn) {
        EXPECT_NE(thread, QThread::currentThread());
        EXPECT_EQ(thread, ranOn.front());
    }
    EXPECT_EQ(ranOn.front()->objectName(), QStringLiteral("test-worker"));
    EXPECT_EQ(resumedOn, QThread::currentThread());
    ASSERT_EQ(results.size(), 20u);
    // Job 7 returns 7 * 7, and its place in the vector shows that the results came back in order
    // too.
    EXPECT_EQ(results[7], 49);
}

TEST(PlatformSerialWorker, PassesExceptionsMoveOnlyJobsAndVoidResults)
{
    SerialWorker worker(QStringLiteral("test-worker"));
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    EXPECT_THROW(pelmar::test::waitFor(worker.run([]() -> int { throw Error(QStringLiteral("disk full")); })), Error);

    auto owned = std::make_unique<int>(41);
    // The captured unique_ptr makes the job impossible to copy, so this compiles only while run()
    // moves its jobs.
    EXPECT_EQ(pelmar::test::waitFor(worker.run([p = std::move(owned)] { return *p + 1; })), 42);

    std::atomic<bool> ran{false};
    // isWorkerThread() answers for the calling thread: true inside the job, false in the test
    // itself.
    pelmar::test::waitFor(worker.run([&] { ran = worker.isWorkerThread(); }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.isWorkerThread());

    // The worker keeps running after a failed job.
    EXPECT_EQ(pelmar::test::waitFor(worker.run([] { return QStringLiteral("ok"); })), QStringLiteral("ok"));
}

TEST(PlatformSerialWorker, DestructionFinishesSubmittedJobs)
{
    // Declared outside the block so that it outlives the worker, whose destructor still lets jobs
    // count here.
    std::atomic<int> finished{0};
    {
        SerialWorker worker(QStringLiteral("test-worker"));
        for (int i = 0; i < 5; ++i) {
            auto task = worker.run([&] {
                // The pause makes it likely that jobs are still waiting when the block ends, so a
                // count of five shows that destruction ran them.
                QThread::msleep(2);
                ++finished;
            });
            (void)task; // detached: its awaiter is never resumed once the worker is gone
        }
    }
    EXPECT_EQ(finished, 5);
}

TEST(PlatformSerialWorker, WorkLeftForAfterTheResultRunsOnceTheResultIsBackAndBeforeTheNextJob)
{
    SerialWorker worker(QStringLiteral("test-worker"));
    // Fulfilled only after the result 7 has reached this thread. The work left behind waits for
    // it, so running that work before delivering the result would use up the ten seconds and
    // record false.
    std::promise<void> resultArrived;
    std::future<void> arrived = resultArrived.get_future();
    std::atomic<bool> cleanedUpAfterResult{false};
    std::atomic<bool> cleanedUp{false};
    std::atomic<QThread *> cleanedUpOn{nullptr};
    auto first = worker.run([&] {
        SerialWorker::afterResult([&] {
            // Had the result waited for this work, the owner could not have seen it yet.
            cleanedUpAfterResult = arrived.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            cleanedUpOn = QThread::currentThread();
            cleanedUp = true;
        });
        return 7;
    });
    EXPECT_EQ(pelmar::test::waitFor(std::move(first)), 7);
    resultArrived.set_value();
    QThread *workerThread = nullptr;
    // A second job cannot start before the left-over work is done, so waiting for it also makes
    // the flags ready to read here.
    EXPECT_TRUE(pelmar::test::waitFor(worker.run([&] {
        workerThread = QThread::currentThread();
        return cleanedUp.load();
    })));
    EXPECT_TRUE(cleanedUpAfterResult);
    EXPECT_EQ(cleanedUpOn.load(), workerThread);

    // A failed job's work runs too; outside a job the work runs at once.
    std::atomic<bool> ranAfterFailure{false};
    EXPECT_THROW(pelmar::test::waitFor(worker.run([&]() -> int {
                     SerialWorker::afterResult([&] { ranAfterFailure = true; });
                     throw Error(QStringLiteral("lost"));
                 })),
                 Error);
    // The exception can arrive before the left-over work has run, so another job is used to wait
    // for it.
    EXPECT_TRUE(pelmar::test::waitFor(worker.run([&] { return ranAfterFailure.load(); })));
    bool ranAtOnce = false;
    // This thread is not running a job, so the work is done within the call and a plain bool is
    // enough.
    SerialWorker::afterResult([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
}
