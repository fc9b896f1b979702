// Cancellation and task plumbing shared by every coroutine: stop sources and tokens,
// detached tasks whose failures are reported, and waiting for a group of tasks.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class QNetworkReply;

namespace pelmar {

class StopToken;

// Keeps a stop callback registered for as long as it lives. The callback runs on the
// thread that requests the stop, so it should only post work to the right thread.
class StopCallback
{
public:
    StopCallback() = default;
    StopCallback(StopCallback &&) noexcept = default;
    StopCallback &operator=(StopCallback &&) noexcept = default;
    ~StopCallback() = default;

    void reset() { m_callback.reset(); }

private:
    friend class StopToken;
    using Inner = std::stop_callback<std::function<void()>>;
    explicit StopCallback(std::unique_ptr<Inner> callback) : m_callback(std::move(callback)) {}
    std::unique_ptr<Inner> m_callback;
};

// The owner's side of a cancellation: a loop or an operation is handed the token and
// ends with CancelledError once the source is stopped. Thread-safe.
class StopSource
{
public:
    StopSource() = default;

    StopToken token() const;
    // True when this call made the stop happen.
    bool requestStop() noexcept { return m_source.request_stop(); }
    bool stopRequested() const noexcept { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

// The operation's side: checked after each await. A default token never stops.
class StopToken
{
public:
    StopToken() = default;

    bool stopRequested() const noexcept { return m_token.stop_requested(); }
    bool stopPossible() const noexcept { return m_token.stop_possible(); }
    // Throws CancelledError once the owner has stopped.
    void throwIfStopped() const
    {
        if (m_token.stop_requested())
            throw CancelledError();
    }

    // Runs `callback` when stop is requested, at once (on this thread) when it already
    // was. Unregistered when the returned handle is destroyed.
    [[nodiscard]] StopCallback onStop(std::function<void()> callback) const
    {
        if (!m_token.stop_possible())
            return {};
        return StopCallback(std::make_unique<StopCallback::Inner>(m_token, std::move(callback)));
    }

    const std::stop_token &stdToken() const noexcept { return m_token; }

private:
    friend class StopSource;
    explicit StopToken(std::stop_token token) : m_token(std::move(token)) {}
    std::stop_token m_token;
};

inline StopToken StopSource::token() const { return StopToken(m_source.get_token()); }

// Aborts `reply` when `token` stops, as long as the returned handle lives. The abort is
// posted to the reply's thread, so the awaiting coroutine resumes from the event loop,
// never from inside requestStop(). A reply deleted meanwhile is left alone.
[[nodiscard]] StopCallback abortOnStop(QNetworkReply *reply, const StopToken &token);

// A failure from a detached task, as the handler of startTask() receives it.
using TaskErrorHandler = std::function<void(std::exception_ptr)>;

// True when `error` is a CancelledError.
bool isCancellation(const std::exception_ptr &error);

// The user-facing sentence of `error`: pelmar::Error's message; a generic sentence for
// anything else, since foreign exception texts are not written for users.
QString userMessage(const std::exception_ptr &error);

// Runs `task` detached. Its exceptions are caught and given to `onError`, except
// cancellations, which end it silently. Without a handler a failure is only logged,
// without its text.
void startTask(QCoro::Task<void> task, TaskErrorHandler onError = {});

namespace detail {
struct WhenAllState
{
    std::exception_ptr firstError;
};

template <typename T>
QCoro::Task<void> recordInto(QCoro::Task<T> task, std::optional<T> *slot, std::shared_ptr<WhenAllState> state)
{
    try {
        slot->emplace(co_await std::move(task));
    } catch (...) {
        if (!state->firstError)
            state->firstError = std::current_exception();
    }
}

inline QCoro::Task<void> recordVoid(QCoro::Task<void> task, std::shared_ptr<WhenAllState> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (!state->firstError)
            state->firstError = std::current_exception();
    }
}
} // namespace detail

// Waits until every task has finished, then either gives their results in the order of
// `tasks` or rethrows the error that happened first. The tasks are already running
// (tasks start eagerly), so they make progress together.
template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    auto state = std::make_shared<detail::WhenAllState>();
    std::vector<std::optional<T>> resultSlots(tasks.size());
    std::vector<QCoro::Task<void>> recorders;
    recorders.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        recorders.push_back(detail::recordInto<T>(std::move(tasks[i]), &resultSlots[i], state));
    for (auto &recorder : recorders)
        co_await recorder;
    if (state->firstError)
        std::rethrow_exception(state->firstError);
    std::vector<T> results;
    results.reserve(resultSlots.size());
    for (auto &slot : resultSlots)
        results.push_back(std::move(*slot));
    co_return results;
}

inline QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks)
{
    auto state = std::make_shared<detail::WhenAllState>();
    std::vector<QCoro::Task<void>> recorders;
    recorders.reserve(tasks.size());
    for (auto &task : tasks)
        recorders.push_back(detail::recordVoid(std::move(task), state));
    for (auto &recorder : recorders)
        co_await recorder;
    if (state->firstError)
        std::rethrow_exception(state->firstError);
}

} // namespace pelmar
