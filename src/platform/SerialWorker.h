// A thread of its own for a blocking library (SQLite, an IMAP client): jobs run there
// one at a time in submission order, and their awaiters resume on the owner's thread.
#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThread;

namespace pelmar {

namespace detail {
template <typename R>
struct WorkResult
{
    std::optional<R> value;
    std::exception_ptr error;

    template <typename F>
    void capture(F &f)
    {
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
    }
    R take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct WorkResult<void>
{
    std::exception_ptr error;

    template <typename F>
    void capture(F &f)
    {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
    }
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};
} // namespace detail

// Lives on the thread that creates it (the owner's thread, normally the GUI thread);
// run() must be called from that thread. Destroying the worker lets the jobs already
// submitted finish, then stops its thread.
class SerialWorker : public QObject
{
    Q_OBJECT
public:
    // `name` names the thread for debuggers.
    explicit SerialWorker(const QString &name, QObject *parent = nullptr);
    ~SerialWorker() override;

    // Runs `f` on the worker thread after every job submitted before it. The awaiting
    // coroutine resumes on the owner's thread with f's result or its exception. `f` is
    // copied or moved in; it must not touch objects of the owner's thread.
    template <typename F, typename R = std::invoke_result_t<std::decay_t<F> &>>
    QCoro::Task<R> run(F &&f)
    {
        return runShared<R>(std::make_shared<std::decay_t<F>>(std::forward<F>(f)));
    }

    // True while the calling code runs on this worker's thread.
    bool isWorkerThread() const;

    // From inside a job: `work` runs on the worker thread once the job's result is on its
    // way to the owner, before the next job, so clean-up the result does not depend on
    // (closing a connection, freeing its buffers) is not waited for. `work` must not
    // throw. Outside a job it runs at once.
    static void afterResult(std::function<void()> work);

private:
    struct JobAwaiter
    {
        SerialWorker *worker;
        std::function<void()> job;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) { worker->submit(std::move(job), awaiting); }
        void await_resume() const noexcept {}
    };

    template <typename R, typename Fn>
    QCoro::Task<R> runShared(std::shared_ptr<Fn> fn)
    {
        auto result = std::make_shared<detail::WorkResult<R>>();
        // A named awaiter: GCC 12 can destroy a temporary awaiter of a co_await twice.
        JobAwaiter awaiter{this, [fn, result] { result->capture(*fn); }};
        co_await awaiter;
        co_return result->take();
    }

    // Queues `job` on the worker thread; when it has run, `awaiting` is resumed from
    // this object's (the owner's) event loop.
    void submit(std::function<void()> job, std::coroutine_handle<> awaiting);

    QThread *m_thread = nullptr;
    QObject *m_workerContext = nullptr; // lives on m_thread
};

} // namespace pelmar
