// The long-running tasks a window owns while it is on screen (the store's preload and
// loops): started together, each independent of the others, all stopped together.
#pragma once

#include "platform/Async.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace pelmar {

struct StartTask
{
    QString name; // for the log and tests
    std::function<QCoro::Task<void>(StopToken)> run;
};

class StartTaskRunner
{
public:
    explicit StartTaskRunner(QList<StartTask> tasks = {});
    ~StartTaskRunner();
    StartTaskRunner(const StartTaskRunner &) = delete;
    StartTaskRunner &operator=(const StartTaskRunner &) = delete;

    const QList<StartTask> &tasks() const { return m_tasks; }
    // Starts every task unless they are running; failures are logged, cancellations silent.
    void start();
    // Cancels every running task; they end at their next cancellation check.
    void stop();
    bool isRunning() const { return m_stop != nullptr; }

private:
    QList<StartTask> m_tasks;
    std::unique_ptr<StopSource> m_stop;
};

} // namespace pelmar
