#include "platform/QuietMemoryReturn.h"

#include "platform/AllocatorPolicy.h"
#include "platform/Async.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace pelmar {

QuietMemoryReturn::QuietMemoryReturn(std::chrono::milliseconds quietPeriod, Prepare prepare, Release release,
                                     QObject *parent)
    : QObject(parent), m_prepare(std::move(prepare)), m_release(release ? std::move(release) : Release(&returnFreedMemory))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietPeriod);
    connect(&m_quiet, &QTimer::timeout, this, &QuietMemoryReturn::releaseNow);
}

QuietMemoryReturn::~QuietMemoryReturn() = default;

void QuietMemoryReturn::noteWork()
{
    if (m_releasing) {
        // What this work frees comes after the release under way: one more follows it.
        m_workDuringRelease = true;
        return;
    }
    m_quiet.start();
}

void QuietMemoryReturn::releaseNow()
{
    m_releasing = true;
    m_workDuringRelease = false;
    startTask(releasing(QPointer<QuietMemoryReturn>(this)));
}

QCoro::Task<void> QuietMemoryReturn::releasing(QPointer<QuietMemoryReturn> self)
{
    if (self->m_prepare) {
        try {
            auto preparing = self->m_prepare();
            co_await preparing;
        } catch (...) {
            // A cache that cannot drop its part leaves the rest to return.
        }
        if (!self)
            co_return;
    }
    // Copied: the pooled thread may outlive this object.
    const Release release = self->m_release;
    auto returning = QtConcurrent::run(QThreadPool::globalInstance(), [release] { release(); });
    co_await returning;
    if (!self)
        co_return;
    self->m_releasing = false;
    if (self->m_workDuringRelease)
        self->m_quiet.start();
    emit self->released();
}

} // namespace pelmar
