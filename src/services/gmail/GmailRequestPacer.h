// The process-wide pacing of Gmail requests per account, and the quota policy that says
// when a failed answer is a rate limit and how long the account then cools down.
#pragma once

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace pelmar {

// Gmail limits how fast one account may call it, so every request of one account starts
// at least 250 ms after the previous one, requests the user waits for overtake background
// ones, and a rate limit pushes the account's next start out.
class GmailRequestPacer
{
public:
    // Shared by requests made without an account (the profile check during sign-in).
    static inline const QString profileKey = QStringLiteral("gmail-profile");
    static constexpr std::chrono::milliseconds spacing{250};
    static constexpr std::chrono::milliseconds backgroundPollInterval{25};

    // The one pacer of the process, on the system clock; created on first use.
    static GmailRequestPacer &shared();

    // Tests give their own clock; the pacer keeps a reference to it.
    explicit GmailRequestPacer(Clock &clock);
    GmailRequestPacer(const GmailRequestPacer &) = delete;
    GmailRequestPacer &operator=(const GmailRequestPacer &) = delete;

    // Returns when a request of `account` may start, having reserved the next 250 ms of
    // that key. Throws CancelledError only, and then has reserved nothing.
    QCoro::Task<void> wait(QString account, bool interactive, StopToken stop = {});

    // Moves the key's next start to at least `seconds` from now; never brings it forward.
    void coolDown(const QString &account, double seconds);

    // Uptime before which the key may not start; none when it may start at once.
    std::optional<std::chrono::nanoseconds> nextRequest(const QString &account) const;
    int interactiveWaiters(const QString &account) const { return m_interactiveWaiters.value(account, 0); }

    Clock &clock() const { return m_clock; }

private:
    Clock &m_clock;
    QHash<QString, std::chrono::nanoseconds> m_nextRequest;
    QHash<QString, int> m_interactiveWaiters;
};

// Decides which failed Gmail answers are rate limits and how long an account then rests.
namespace GmailQuotaPolicy {

// Gmail may ask for any wait, however long; only a Retry-After that reads as infinity or
// as more than the continuous clock can add to its reading is cut, to about 31 years.
inline constexpr double maximumCooldownSeconds = 1.0e9;

// 429 always; 403 when Gmail names a per-user or general rate limit, or a per-minute quota.
bool isRateLimited(int status, const QByteArray &data);

// The larger of Retry-After (seconds or an HTTP date) and 60 × 2^attempt seconds.
double cooldown(const std::optional<QString> &retryAfter, int attempt, Date now);

} // namespace GmailQuotaPolicy

} // namespace pelmar
