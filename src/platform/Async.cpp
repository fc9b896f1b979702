// Cancellation hooks for network replies and the runner of detached tasks.
// The runner keeps failures from vanishing: every one reaches a handler or the log.
#include "platform/Async.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>

namespace pelmar {

Q_LOGGING_CATEGORY(lcTasks, "com.example.Pelmar.Tasks")

StopCallback abortOnStop(QNetworkReply *reply, const StopToken &token)
{
    if (!reply)
        return {};
    QPointer<QNetworkReply> guarded(reply);
    return token.onStop([guarded] {
        // The stop may come from any thread, and aborting finishes the reply at once,
        // which would resume its awaiter inside the caller of requestStop().
        QNetworkReply *target = guarded.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target, [guarded] {
                if (guarded)
                    guarded->abort();
            },
            Qt::QueuedConnection);
    });
}

bool isCancellation(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString userMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

namespace {
QCoro::Task<void> runDetached(QCoro::Task<void> task, TaskErrorHandler onError)
{
    try {
        co_await std::move(task);
    } catch (const CancelledError &) {
    } catch (...) {
        if (onError) {
            onError(std::current_exception());
        } else {
            // The text may carry a server's words, which could name the user: not logged.
            qCWarning(lcTasks) << "A background task failed.";
        }
    }
}
} // namespace

void startTask(QCoro::Task<void> task, TaskErrorHandler onError)
{
    // Dropping the returned task detaches it: QCoro frees the frame when it finishes.
    runDetached(std::move(task), std::move(onError));
}

} // namespace pelmar
