// The real clock: wall time from the system, uptime from CLOCK_BOOTTIME, sleeps on a
// precise Qt timer that a stop token can cut short.
#include "platform/SystemClock.h"

#include <QDateTime>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <ctime>
#include <limits>

namespace pelmar {

SystemClock &SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

Date SystemClock::now() const
{
    return Date::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
}

std::chrono::nanoseconds SystemClock::uptime() const
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

namespace {
// Emits `woken` once, from either the timer or a stop; lives on the sleeper's thread.
class Waker : public QObject
{
    Q_OBJECT
public:
    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        emit woken();
    }
signals:
    void woken();

private:
    bool m_woken = false;
};

// QTimer takes whole milliseconds in an int; longer waits are done in steps.
constexpr std::chrono::milliseconds maxTimerStep{std::numeric_limits<int>::max() / 2};
} // namespace

QCoro::Task<void> SystemClock::sleep(std::chrono::nanoseconds duration, StopToken token)
{
    token.throwIfStopped();
    const auto deadline = uptime() + duration;
    Waker waker;
    StopCallback onStop = token.onStop([&waker] {
        QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection);
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &waker, [&] {
        const auto left = deadline - uptime();
        if (left <= std::chrono::nanoseconds::zero()) {
            waker.wake();
        } else {
            timer.start(std::min(std::chrono::ceil<std::chrono::milliseconds>(left), maxTimerStep));
        }
    });
    const auto first = deadline - uptime();
    if (first > std::chrono::nanoseconds::zero()) {
        timer.start(std::min(std::chrono::ceil<std::chrono::milliseconds>(first), maxTimerStep));
        co_await qCoro(&waker, &Waker::woken);
    }
    // Unregister before the waker goes away: a stop racing in from another thread
    // finishes its callback first.
    onStop.reset();
    token.throwIfStopped();
}

} // namespace pelmar

#include "SystemClock.moc"
