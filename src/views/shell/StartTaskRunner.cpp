// Start and stop of a window's tasks. A fresh stop source per start lets a reopened
// window start its tasks again while the old ones wind down.
#include "views/shell/StartTaskRunner.h"

#include <QLoggingCategory>

namespace pelmar {

namespace {
Q_LOGGING_CATEGORY(lcStartTasks, "com.example.Pelmar.StartTasks")
}

StartTaskRunner::StartTaskRunner(QList<StartTask> tasks)
    : m_tasks(std::move(tasks))
{
}

StartTaskRunner::~StartTaskRunner()
{
    stop();
}

void StartTaskRunner::start()
{
    if (m_stop)
        return;
    m_stop = std::make_unique<StopSource>();
    const StopToken token = m_stop->token();
    for (const StartTask &task : m_tasks) {
        if (!task.run)
            continue;
        const QString name = task.name;
        // The loops report their own failures through the store; what escapes is logged
        // by name only, never with its text (it may carry an address).
        startTask(task.run(token), [name](std::exception_ptr) {
            qCWarning(lcStartTasks) << "Start task ended with an error:" << name;
        });
    }
}

void StartTaskRunner::stop()
{
    if (!m_stop)
        return;
    m_stop->requestStop();
    m_stop.reset();
}

} // namespace pelmar
