// Per-account start spacing of Gmail requests on the monotonic clock, interactive
// precedence, cool-downs, and the rate-limit and Retry-After rules.
#include "services/gmail/GmailRequestPacer.h"

#include "platform/SystemClock.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace pelmar {

namespace {

using std::chrono::nanoseconds;

// A cool-down is added to the uptime in nanoseconds; anything beyond this many seconds
// would overflow it, and no real quota lasts that long.
constexpr double maximumCoolDownSpan = 1.0e9;

// Negative, zero and NaN inputs give no wait at all. Fractions are rounded up so that the wait is
// not shorter than asked.
nanoseconds secondsToNanoseconds(double seconds)
{
    if (std::isnan(seconds) || seconds <= 0)
        return nanoseconds{0};
    // The cut comes before the multiplication: 1.0e9 seconds become 1.0e18 nanoseconds, which
    // still fits a signed 64-bit count with room left for the uptime added in coolDown.
    if (seconds > maximumCoolDownSpan)
        seconds = maximumCoolDownSpan;
    return nanoseconds{static_cast<std::int64_t>(std::ceil(seconds * 1.0e9))};
}

// Keeps the waiter count right however the wait ends, cancellation included.
class InteractiveWaiterScope
{
public:
    // The scope keeps a reference to the pacer's hash, so the pacer must outlive every running
    // wait. A background wait passes active as false and leaves the count alone.
    InteractiveWaiterScope(QHash<QString, int> &waiters, QString key, bool active)
        : m_waiters(waiters), m_key(std::move(key)), m_active(active)
    {
        if (m_active)
            ++m_waiters[m_key];
    }
    ~InteractiveWaiterScope()
    {
        // The entry stays in the hash with count 0, which readers treat the same as a missing key.
        if (m_active)
            --m_waiters[m_key];
    }
    // A copy would lower the count twice for one increase.
    InteractiveWaiterScope(const InteractiveWaiterScope &) = delete;
    InteractiveWaiterScope &operator=(const InteractiveWaiterScope &) = delete;

private:
    QHash<QString, int> &m_waiters;
    QString m_key;
    bool m_active;
};

} // namespace

GmailRequestPacer &GmailRequestPacer::shared()
{
    static GmailRequestPacer pacer(SystemClock::shared());
    return pacer;
}

GmailRequestPacer::GmailRequestPacer(Clock &clock) : m_clock(clock) {}

// Loops until the key's slot is free, then reserves it. After each sleep everything is checked
// again, because a cool-down or another waiter may have moved the slot meanwhile. Nothing suspends
// between the check and the reservation, so two waits on one thread cannot take the same slot. If
// two requests come at uptime 10.000 s on an idle key, the first starts at once and sets 10.250 s,
// and the second sleeps 250 ms.
QCoro::Task<void> GmailRequestPacer::wait(QString account, bool interactive, StopToken stop)
{
    InteractiveWaiterScope waiter(m_interactiveWaiters, account, interactive);
    for (;;) {
        // Checked on every pass before anything is reserved, so a stopped wait leaves the slot to
        // others.
        stop.throwIfStopped();
        const nanoseconds now = m_clock.uptime();
        const auto next = m_nextRequest.constFind(account);
        if (next != m_nextRequest.constEnd() && *next > now) {
            QCoro::Task<void> sleeping = m_clock.sleep(*next - now, stop);
            co_await sleeping;
            continue;
        }
        // A background request yields every slot to a waiting interactive request of its
        // own account and looks again shortly.
        if (!interactive && m_interactiveWaiters.value(account, 0) > 0) {
            QCoro::Task<void> sleeping = m_clock.sleep(backgroundPollInterval, stop);
            co_await sleeping;
            continue;
        }
        // Counted from the actual start and not from the old slot, so idle time does not add up to
        // a burst: a slot of 5.25 s used at 9 s moves to 9.25 s.
        m_nextRequest.insert(account, now + spacing);
        co_return;
    }
}

// Requests already asleep are not woken; they find the later time when their own sleep ends and
// then sleep again. With a next start at 100 s, a cool-down ending at 60 s changes nothing, while
// one ending at 130 s moves it to 130 s.
void GmailRequestPacer::coolDown(const QString &account, double seconds)
{
    const nanoseconds until = m_clock.uptime() + secondsToNanoseconds(seconds);
    auto it = m_nextRequest.find(account);
    if (it == m_nextRequest.end())
        m_nextRequest.insert(account, until);
    else if (until > *it)
        *it = until;
}

// Entries are not removed when their time passes, so the result can lie in the past and has to be
// compared with the clock's uptime.
std::optional<std::chrono::nanoseconds> GmailRequestPacer::nextRequest(const QString &account) const
{
    const auto it = m_nextRequest.constFind(account);
    if (it == m_nextRequest.constEnd())
        return std::nullopt;
    return *it;
}

namespace GmailQuotaPolicy {

namespace {

// Accepts the text only if all of it is one number. Leading white space is refused here because
// strtod would skip it silently.
std::optional<double> parseDecimal(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace())
        return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    // An embedded NUL would look like the end of the text to the check below, so a number followed
    // by NUL and other characters would pass.
    if (bytes.contains('\0'))
        return std::nullopt;
    // The program runs under the user's locale, whose decimal separator may be a comma;
    // a header's number is always written with a point.
    static const locale_t posixNumbers = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!posixNumbers)
        return std::nullopt;
    char *end = nullptr;
    const double value = ::strtod_l(bytes.constData(), &end, posixNumbers);
    // The first test catches text without a number, the second a number with something after it,
    // such as "120s".
    if (end == bytes.constData() || *end != '\0')
        return std::nullopt;
    return value;
}

// Gives 1 to 12, or 0 for an unknown name, which parseHttpDate turns into a failure.
int monthNumber(QStringView name)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

bool isWeekdayName(QStringView name)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (const char *day : days) {
        if (name.compare(QLatin1String(day), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Offset from GMT in seconds of the zone token of an HTTP date: "GMT", "UTC", "UT",
// "GMT+2", "GMT-05:30" or "+0100".
std::optional<int> zoneOffsetSeconds(const QString &zone)
{
    if (zone.compare(QLatin1String("GMT"), Qt::CaseInsensitive) == 0
        || zone.compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0
        || zone.compare(QLatin1String("UT"), Qt::CaseInsensitive) == 0)
        return 0;
    // The minutes may follow with or without a colon. "+130" is read as 1 hour 30 minutes, because
    // two hour digits would leave a single digit over.
    static const QRegularExpression offsetPattern(
        QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{1,2})(?::?(\\d{2}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = offsetPattern.match(zone);
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(2).toInt();
    const int minutes = match.hasCaptured(3) ? match.captured(3).toInt() : 0;
    if (hours > 18 || minutes > 59)
        return std::nullopt;
    // "GMT-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
    const int offset = hours * 3600 + minutes * 60;
    return match.captured(1) == QLatin1String("-") ? -offset : offset;
}

std::optional<Date> parseHttpDate(const QString &text)
{
    // The pattern fixes only the shape; names, ranges and zone are checked afterwards. The offset
    // counts as east of GMT, so 10:00:00 +0100 is 09:00:00 GMT.
    static const QRegularExpression pattern(QStringLiteral(
        "^([A-Za-z]{3}), (\\d{2}) ([A-Za-z]{3}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || !isWeekdayName(match.capturedView(1)))
        return std::nullopt;
    const int month = monthNumber(match.capturedView(3));
    const QDate date(match.captured(4).toInt(), month, match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    const std::optional<int> offset = zoneOffsetSeconds(match.captured(8));
    if (month == 0 || !date.isValid() || !time.isValid() || !offset)
        return std::nullopt;
    const QDateTime moment(date, time, QTimeZone(*offset));
    if (!moment.isValid())
        return std::nullopt;
    return Date::fromQDateTime(moment);
}

} // namespace

// A 403 can also mean a missing permission, so its body has to name the limit. A body that is not
// the expected JSON counts as an ordinary failure.
bool isRateLimited(int status, const QByteArray &data)
{
    if (status == 429)
        return true;
    if (status != 403)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue error = document.object().value(QLatin1String("error"));
    if (!error.isObject())
        return false;
    const QJsonObject errorObject = error.toObject();
    const QJsonValue errors = errorObject.value(QLatin1String("errors"));
    if (errors.isArray()) {
        for (const QJsonValue entry : errors.toArray()) {
            if (!entry.isObject())
                continue;
            const QJsonValue reason = entry.toObject().value(QLatin1String("reason"));
            if (!reason.isString())
                continue;
            const QString text = reason.toString();
            if (text == QLatin1String("userRateLimitExceeded") || text == QLatin1String("rateLimitExceeded"))
                return true;
        }
    }
    // Used when no listed reason matched. Both phrases must occur, so a message about a daily
    // quota alone is not taken for a short-lived limit.
    const QJsonValue message = errorObject.value(QLatin1String("message"));
    const QString lowered = message.isString() ? message.toString().toLower() : QString();
    return lowered.contains(QLatin1String("quota exceeded")) && lowered.contains(QLatin1String("per minute"));
}

// Seconds are tried before a date. Attempts 0, 1 and 2 back off 60, 120 and 240 seconds, so a
// Retry-After of 90 wins at attempt 0 but loses to 120 at attempt 1. Unreadable values count as 0,
// and a date already past gives a negative number; both leave the choice to the backoff.
double cooldown(const std::optional<QString> &retryAfter, int attempt, Date now)
{
    double requested = 0;
    if (retryAfter) {
        if (const std::optional<double> seconds = parseDecimal(*retryAfter))
            requested = *seconds;
        else if (const std::optional<Date> date = parseHttpDate(*retryAfter))
            requested = date->secondsSince(now);
    }
    // strtod also reads the word "nan" as a number.
    if (std::isnan(requested))
        requested = 0;
    requested = std::min(requested, maximumCooldownSeconds);
    const double backoff = std::ldexp(60.0, std::max(attempt, 0));
    return requested > backoff ? requested : backoff;
}

} // namespace GmailQuotaPolicy

} // namespace pelmar
