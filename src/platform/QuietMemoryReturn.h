// Gives the memory the allocator keeps for reuse back to the system once work has gone
// quiet.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace pelmar {

// The allocator is told to keep freed memory for reuse (see AllocatorPolicy), so a burst
// of work - a refresh, a cached list read at start, a run of opened conversations - leaves
// its peak resident for the rest of the session even though the program holds far less.
// After each burst, once nothing has happened for `quietPeriod`, the owners of caches are
// asked to drop what they can (`prepare`), then the freed pages are returned on a pooled
// thread: the walk over the free lists takes a few milliseconds and the window's thread
// never waits for it.
class QuietMemoryReturn final : public QObject
{
    Q_OBJECT

public:
    using Prepare = std::function<QCoro::Task<void>()>;
    using Release = std::function<void()>;

    explicit QuietMemoryReturn(std::chrono::milliseconds quietPeriod, Prepare prepare = {}, Release release = {},
                               QObject *parent = nullptr);
    ~QuietMemoryReturn() override;

    // Work that builds and drops memory has just happened: the release waits until
    // `quietPeriod` has passed without another call.
    void noteWork();

Q_SIGNALS:
    // After each release, on the object's thread (for tests and diagnostics).
    void released();

private:
    void releaseNow();
    static QCoro::Task<void> releasing(QPointer<QuietMemoryReturn> self);

    QTimer m_quiet;
    Prepare m_prepare;
    Release m_release;
    bool m_releasing = false;
    bool m_workDuringRelease = false;
};

} // namespace pelmar
