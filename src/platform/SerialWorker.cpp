// The worker thread: a QThread with its own event loop that runs posted jobs in order,
// then posts the awaiting coroutine's resumption back to the owner's thread.
#include "platform/SerialWorker.h"

#include <QMetaObject>
#include <QThread>

#include <vector>

namespace pelmar {

SerialWorker::SerialWorker(const QString &name, QObject *parent)
    : QObject(parent), m_thread(new QThread), m_workerContext(new QObject)
{
    m_thread->setObjectName(name);
    m_workerContext->moveToThread(m_thread);
    // The context is deleted on its own thread once the loop has ended.
    connect(m_thread, &QThread::finished, m_workerContext, &QObject::deleteLater);
    m_thread->start();
}

SerialWorker::~SerialWorker()
{
    // Queued behind every job already submitted, so they all run before the thread ends.
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_workerContext, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

bool SerialWorker::isWorkerThread() const { return QThread::currentThread() == m_thread; }

namespace {
// What the job running on this thread left for after its result (see afterResult).
thread_local std::vector<std::function<void()>> *t_afterResult = nullptr;
} // namespace

void SerialWorker::afterResult(std::function<void()> work)
{
    if (t_afterResult)
        t_afterResult->push_back(std::move(work));
    else
        work();
}

void SerialWorker::submit(std::function<void()> job, std::coroutine_handle<> awaiting)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "SerialWorker::run", "called from a thread that does not own the worker");
    QObject *owner = this;
    QMetaObject::invokeMethod(
        m_workerContext, [job = std::move(job), owner, awaiting] {
            std::vector<std::function<void()>> later;
            t_afterResult = &later;
            job(); // never throws: run() captures the job's exception
            t_afterResult = nullptr;
            // A worker destroyed meanwhile drops this call; its awaiter then never
            // resumes instead of resuming on a dead owner.
            QMetaObject::invokeMethod(owner, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
            for (auto &work : later)
                work();
        },
        Qt::QueuedConnection);
}

} // namespace pelmar
