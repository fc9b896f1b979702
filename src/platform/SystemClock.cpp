// The real clock: wall time from the system, uptime from CLOCK_BOOTTIME, sleeps on a
// CLOCK_BOOTTIME timer that a stop token can cut short.
#include "platform/SystemClock.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <sys/timerfd.h>
#include <unistd.h>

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

// Qt's timers run on the monotonic clock, which stands still while the machine is
// suspended: a 300 s wait armed before a night's suspend would end 300 s after waking.
// A timerfd on CLOCK_BOOTTIME expires at its deadline even when that passed during a
// suspend, so the sleeper wakes with the machine.
class BootTimeTimer
{
public:
    explicit BootTimeTimer(std::chrono::nanoseconds deadline)
        : m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        itimerspec expiry{};
        expiry.it_value.tv_sec = time_t(deadline / std::chrono::seconds(1));
        expiry.it_value.tv_nsec = long((deadline % std::chrono::seconds(1)).count());
        if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~BootTimeTimer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BootTimeTimer(const BootTimeTimer &) = delete;
    BootTimeTimer &operator=(const BootTimeTimer &) = delete;

    // -1 when the kernel gave no timer (out of descriptors).
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// QTimer takes whole milliseconds in an int; longer waits are done in steps.
constexpr std::chrono::milliseconds maxTimerStep{std::numeric_limits<int>::max() / 2};
} // namespace

QCoro::Task<void> SystemClock::sleep(std::chrono::nanoseconds duration, StopToken token)
{
    token.throwIfStopped();
    const auto deadline = detail::deadlineAfter(uptime(), duration);
    Waker waker;
    StopCallback onStop = token.onStop([&waker] {
        QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection);
    });
    if (deadline - uptime() > std::chrono::nanoseconds::zero()) {
        // Declared before the notifier so the descriptor outlives it.
        BootTimeTimer bootTimer(deadline);
        std::optional<QSocketNotifier> notifier;
        QTimer timer;
        if (bootTimer.fd() >= 0) {
            notifier.emplace(bootTimer.fd(), QSocketNotifier::Read);
            QObject::connect(&*notifier, &QSocketNotifier::activated, &waker, [&] {
                notifier->setEnabled(false);
                waker.wake();
            });
        } else {
            // Without a timerfd, a monotonic timer re-armed until the uptime deadline.
            auto step = [&] {
                return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - uptime()),
                                  std::chrono::milliseconds::zero(), maxTimerStep);
            };
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &waker, [&] {
                if (deadline - uptime() <= std::chrono::nanoseconds::zero())
                    waker.wake();
                else
                    timer.start(step());
            });
            timer.start(step());
        }
        // A named awaiter: GCC 12 can destroy a temporary of a co_await expression twice.
        auto woken = qCoro(&waker, &Waker::woken);
        co_await woken;
    }
    // Unregister before the waker goes away: a stop racing in from another thread
    // finishes its callback first.
    onStop.reset();
    token.throwIfStopped();
}

} // namespace pelmar

#include "SystemClock.moc"
