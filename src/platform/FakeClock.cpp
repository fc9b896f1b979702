// The test clock: time stands still until advance(), which resumes due sleepers one by
// one in deadline order with the clock set to each one's deadline.
#include "platform/FakeClock.h"

#include <QMetaObject>

#include <algorithm>
#include <tuple>

namespace pelmar {

struct FakeClock::Sleeper
{
    std::chrono::nanoseconds deadline{0};
    std::uint64_t sequence = 0;
    std::coroutine_handle<> handle;
    StopCallback stop;
};

struct FakeClock::SleepAwaiter
{
    FakeClock *clock;
    std::shared_ptr<Sleeper> sleeper;
    StopToken token;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        sleeper->handle = awaiting;
        clock->m_sleepers.push_back(sleeper);
        std::weak_ptr<Sleeper> weak = sleeper;
        QObject *context = clock->m_context.get();
        FakeClock *owner = clock;
        // Posted, so a stop requested from inside a test or another coroutine resumes
        // the sleeper from the event loop rather than inside requestStop().
        sleeper->stop = token.onStop([context, owner, weak] {
            QMetaObject::invokeMethod(
                context, [owner, weak] {
                    if (auto s = weak.lock())
                        owner->cancelSleeper(s);
                },
                Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

FakeClock::FakeClock(Date wallTime) : m_wallTime(wallTime), m_context(std::make_unique<QObject>()) {}

// Sleepers still pending are never resumed: their owners outlive a test's clock only
// by mistake, and resuming them here would run their code during destruction.
FakeClock::~FakeClock() = default;

Date FakeClock::now() const { return m_wallTime; }

std::chrono::nanoseconds FakeClock::uptime() const { return m_uptime; }

QCoro::Task<void> FakeClock::sleep(std::chrono::nanoseconds duration, StopToken token)
{
    token.throwIfStopped();
    if (duration <= std::chrono::nanoseconds::zero())
        co_return;
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->deadline = detail::deadlineAfter(m_uptime, duration);
    sleeper->sequence = m_nextSequence++;
    // A named awaiter: GCC 12 can destroy a temporary awaiter of a co_await twice.
    SleepAwaiter awaiter{this, sleeper, token};
    co_await awaiter;
    sleeper->stop.reset();
    token.throwIfStopped();
}

void FakeClock::advance(std::chrono::nanoseconds duration)
{
    const auto target = detail::deadlineAfter(m_uptime, std::max(duration, std::chrono::nanoseconds::zero()));
    for (;;) {
        auto due = std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const auto &a, const auto &b) {
            return std::tie(a->deadline, a->sequence) < std::tie(b->deadline, b->sequence);
        });
        if (due == m_sleepers.end() || (*due)->deadline > target)
            break;
        std::shared_ptr<Sleeper> sleeper = *due;
        m_sleepers.erase(due);
        if (sleeper->deadline > m_uptime) {
            m_wallTime = m_wallTime.addingSeconds(std::chrono::duration<double>(sleeper->deadline - m_uptime).count());
            m_uptime = sleeper->deadline;
        }
        sleeper->handle.resume();
    }
    m_wallTime = m_wallTime.addingSeconds(std::chrono::duration<double>(target - m_uptime).count());
    m_uptime = target;
}

void FakeClock::setNow(Date wallTime) { m_wallTime = wallTime; }

std::size_t FakeClock::sleeperCount() const { return m_sleepers.size(); }

std::chrono::nanoseconds FakeClock::nextDeadline() const
{
    auto earliest = std::chrono::nanoseconds::max();
    for (const auto &sleeper : m_sleepers)
        earliest = std::min(earliest, sleeper->deadline);
    return earliest;
}

void FakeClock::cancelSleeper(const std::shared_ptr<Sleeper> &sleeper)
{
    auto it = std::find(m_sleepers.begin(), m_sleepers.end(), sleeper);
    if (it == m_sleepers.end())
        return; // already resumed by advance()
    m_sleepers.erase(it);
    sleeper->handle.resume();
}

} // namespace pelmar
