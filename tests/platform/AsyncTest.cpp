// Stop tokens, detached tasks, whenAll and aborting network replies on a stop.
#include "platform/Async.h"

#include "common/FakeHttpServer.h"
#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <thread>

using namespace std::chrono_literals;
using namespace pelmar;

namespace {

// Checks the coroutine helpers by running small tasks on the test's own event loop. The helper
// coroutines sleep on a real timer and then log, return or throw, so the delays passed in decide
// the order in which tasks finish. Tests of startTask and whenAll turn the loop with waitFor and
// then compare logs, counters and errors. The stop tests call requestStop() directly and look at
// what its callbacks did, and the last one applies the same tokens to live replies from a local
// server.
QCoro::Task<void> tick(std::chrono::milliseconds delay)
{
    // The timer lives in the coroutine frame, so it survives the suspension. It is started before
    // the co_await, and its timeout can't be missed because no event runs between the two lines.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// The log is written on waking, so it shows the order of finishing, while the returned value shows
// which task a result belongs to. The vector is held by pointer and must outlive the task.
QCoro::Task<int> valueAfter(int value, std::chrono::milliseconds delay, std::vector<int> *finishOrder = nullptr)
{
    co_await tick(delay);
    if (finishOrder)
        finishOrder->push_back(value);
    co_return value;
}

// The message is taken by value so that the frame owns it across the suspension. A failing task
// returns nothing, so tag is what marks it in finishOrder.
QCoro::Task<int> failAfter(QString message, std::chrono::milliseconds delay, std::vector<int> *finishOrder = nullptr,
                           int tag = 0)
{
    co_await tick(delay);
    if (finishOrder)
        finishOrder->push_back(tag);
    throw Error(message);
}

} // namespace

TEST(PlatformStopToken, StopsOnceAndRunsCallbacks)
{
    // A default token has no source behind it, so no stop can ever reach it.
    StopToken never;
    EXPECT_FALSE(never.stopPossible());
    EXPECT_NO_THROW(never.throwIfStopped());

    StopSource source;
    StopToken token = source.token();
    int calls = 0;
    StopCallback callback = token.onStop([&] { ++calls; });
    // Adds 100 so that a wrong run can't hide: calls would be 101 instead of 1.
    StopCallback dropped = token.onStop([&] { calls += 100; });
    // Resetting the handle before the stop withdraws the registration.
    dropped.reset();
    EXPECT_NO_THROW(token.throwIfStopped());

    EXPECT_TRUE(source.requestStop());
    // The second request reports that it changed nothing, and the count below shows that it ran no
    // callback again.
    EXPECT_FALSE(source.requestStop());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(token.stopRequested());
    EXPECT_THROW(token.throwIfStopped(), CancelledError);

    // Registering after the stop runs the callback at once.
    StopCallback late = token.onStop([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(PlatformStopToken, StopFromAnotherThreadReachesTheCallback)
{
    StopSource source;
    std::atomic<bool> seen{false};
    StopCallback callback = source.token().onStop([&] { seen = true; });
    // No event loop turns between the join and the check, so a callback that was merely posted to
    // this thread would leave seen false.
    std::thread([&] { source.requestStop(); }).join();
    EXPECT_TRUE(seen);
}

TEST(PlatformStartTask, ReportsFailuresButNotCancellations)
{
    std::vector<QString> reported;
    auto handler = [&](std::exception_ptr error) { reported.push_back(userMessage(error)); };
    bool done = false;
    // The flag is a parameter, not a capture. Parameters are copied into the coroutine frame, but
    // the lambda object is a temporary that is gone when the task resumes, and its captures would
    // go with it.
    startTask(
        [](bool *flag) -> QCoro::Task<void> {
            co_await tick(1ms);
            *flag = true;
        }(&done),
        handler);
    startTask(
        []() -> QCoro::Task<void> {
            co_await tick(1ms);
            throw Error(QStringLiteral("Sync failed."));
        }(),
        handler);
    startTask(
        []() -> QCoro::Task<void> {
            co_await tick(1ms);
            throw CancelledError();
        }(),
        handler);
    startTask(
        []() -> QCoro::Task<void> {
            // The longer delay puts this failure after "Sync failed.", as the indexes into
            // reported below expect.
            co_await tick(2ms);
            throw std::runtime_error("secret server text");
        }(),
        handler);

    // The tasks are detached, so there is nothing to await; this turns the loop long enough for
    // the four to end.
    pelmar::test::waitFor(tick(30ms));
    EXPECT_TRUE(done);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], QStringLiteral("Sync failed."));
    // Foreign exception texts are not user-facing sentences.
    EXPECT_EQ(reported[1], QStringLiteral("An unexpected error occurred."));
}

TEST(PlatformStartTask, ClassifiesErrors)
{
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancelledError())));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(Error(QStringLiteral("x")))));
    EXPECT_FALSE(isCancellation(nullptr));
    EXPECT_EQ(userMessage(std::make_exception_ptr(CancelledError())), CancelledError().message());
}

TEST(PlatformWhenAll, GivesResultsInTaskOrder)
{
    std::vector<int> finished;
    std::vector<QCoro::Task<int>> tasks;
    // The delays of 30, 1 and 10 ms make the tasks finish as 2, 3, 1, while the results must keep
    // the order 1, 2, 3.
    tasks.push_back(valueAfter(1, 30ms, &finished));
    tasks.push_back(valueAfter(2, 1ms, &finished));
    tasks.push_back(valueAfter(3, 10ms, &finished));
    const std::vector<int> results = pelmar::test::waitFor(whenAll(std::move(tasks)));
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(finished, (std::vector<int>{2, 3, 1}));

    // With no task to wait for, whenAll must still complete, with an empty list.
    EXPECT_TRUE(pelmar::test::waitFor(whenAll(std::vector<QCoro::Task<int>>{})).empty());
}

TEST(PlatformWhenAll, WaitsForAllThenRethrowsTheFirstError)
{
    std::vector<int> finished;
    std::vector<QCoro::Task<int>> tasks;
    // First means first in time, not in the list: "late" has index 0 but throws at 20 ms, "early"
    // has index 2 and throws at 1 ms. The value logged at 40 ms proves that the wait went on past
    // both errors.
    tasks.push_back(failAfter(QStringLiteral("late"), 20ms, &finished, -2));
    tasks.push_back(valueAfter(1, 40ms, &finished));
    tasks.push_back(failAfter(QStringLiteral("early"), 1ms, &finished, -1));
    try {
        pelmar::test::waitFor(whenAll(std::move(tasks)));
        FAIL() << "expected an error";
    } catch (const Error &error) {
        EXPECT_EQ(error.message(), QStringLiteral("early"));
    }
    EXPECT_EQ(finished, (std::vector<int>{-1, -2, 1}));

    int count = 0;
    std::vector<QCoro::Task<void>> voids;
    for (int i = 0; i < 3; ++i) {
        // The tasks wake at 5, 10 and 15 ms. The second to wake raises the count to 2 and throws,
        // and the third must still raise it to 3.
        voids.push_back([](int *c, int delay) -> QCoro::Task<void> {
            co_await tick(std::chrono::milliseconds(delay));
            ++*c;
            if (*c == 2)
                throw Error(QStringLiteral("second"));
        }(&count, 5 * (i + 1)));
    }
    EXPECT_THROW(pelmar::test::waitFor(whenAll(std::move(voids))), Error);
    EXPECT_EQ(count, 3);
}

TEST(PlatformAbortOnStop, AbortsAPendingReplyAndIgnoresAFinishedOne)
{
    test::FakeHttpServer server;
    test::FakeHttpResponse held = test::FakeHttpResponse::text(200, "never");
    held.hold = true;
    server.enqueue("GET", QStringLiteral("/held"), held);
    server.setHandler([](const test::RecordedRequest &) { return test::FakeHttpResponse::text(200, "fine"); });
    QNetworkAccessManager manager;

    StopSource source;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url(QStringLiteral("/held")))));
    StopCallback guard = abortOnStop(reply.get(), source.token());
    // The request must have reached the server first, so that the stop meets a reply that is
    // really in flight.
    ASSERT_TRUE(server.waitForRequests(1));
    source.requestStop();
    // The abort is posted, never run inside requestStop().
    EXPECT_FALSE(reply->isFinished());
    // Turning the loop delivers the posted abort, which finishes the reply and ends this wait.
    pelmar::test::waitFor([](QNetworkReply *r) -> QCoro::Task<void> { co_await r; }(reply.get()), 5s);
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);

    StopSource second;
    std::unique_ptr<QNetworkReply> done(manager.get(QNetworkRequest(server.url(QStringLiteral("/ok")))));
    // This registration is still in place when the reply is deleted below, so the stop meets a
    // guard whose reply is gone.
    StopCallback doneGuard = abortOnStop(done.get(), second.token());
    pelmar::test::waitFor([](QNetworkReply *r) -> QCoro::Task<void> { co_await r; }(done.get()), 5s);
    done.reset(); // a stop after the reply is gone must not touch it
    second.requestStop();
    // An abort would arrive through the event loop, so the loop has to turn before the test can
    // end.
    pelmar::test::waitFor(tick(5ms));
}
