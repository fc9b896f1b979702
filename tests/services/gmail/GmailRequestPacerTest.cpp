// The Gmail pacer on the fake clock (250 ms spacing per account, interactive precedence,
// cancellation, cool-downs) and the rate-limit and Retry-After rules.
#include "services/gmail/GmailRequestPacer.h"

#include "platform/FakeClock.h"

#include "common/TestWait.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace pelmar;

namespace {

// One request that was let through. Requests still waiting or cancelled have no entry, so the
// order in starts is the order of release.
struct Start
{
    QString name;
    std::chrono::nanoseconds at;
};

class GmailPacerTest : public ::testing::Test
{
protected:
    // Lets every wait still pending finish, so no coroutine outlives the clock.
    void TearDown() override { clock.advance(1h); }

    // Starts a wait that notes when it was let through (or that it was cancelled).
    void startWait(const QString &name, const QString &account, bool interactive, StopToken stop = {})
    {
        // A QCoro task runs at once up to its first suspension, so a request with a free slot is
        // already in starts when this returns. The task is kept because the test goes on while it
        // waits.
        m_tasks.push_back(record(name, account, interactive, stop));
    }

    // Parameters are taken by value because the coroutine keeps its own copies across a
    // suspension. References would point at the caller's temporary strings, gone by the time the
    // clock moves.
    QCoro::Task<void> record(QString name, QString account, bool interactive, StopToken stop)
    {
        try {
            QCoro::Task<void> waiting = pacer.wait(account, interactive, stop);
            co_await waiting;
            starts.push_back({name, clock.uptime()});
        } catch (const CancelledError &) {
            cancelled.push_back(name);
        }
    }

    // Gives -1ns for a request without an entry. The clock starts at 0ns, so this cannot be
    // mistaken for a real start.
    std::chrono::nanoseconds startOf(const QString &name) const
    {
        for (const Start &start : starts) {
            if (start.name == name)
                return start.at;
        }
        return -1ns;
    }

    // The pacer is built from the clock, so the clock comes first. Destruction runs in reverse:
    // the tasks go before the pacer, the pacer before the clock.
    FakeClock clock;
    GmailRequestPacer pacer{clock};
    std::vector<Start> starts;
    std::vector<QString> cancelled;
    std::vector<QCoro::Task<void>> m_tasks;
};

} // namespace

// The first request of a key starts at once and each later one 250 ms after the one before: a1 at
// 0, a2 at 250, a3 at 500 ms. The other keys, profileKey among them, have slots of their own and
// start at 0.
TEST_F(GmailPacerTest, StartsOfOneAccountAre250msApartAndAccountsDoNotWaitForEachOther)
{
    startWait("a1", "a@example.com", false);
    startWait("a2", "a@example.com", false);
    startWait("a3", "a@example.com", false);
    startWait("b1", "b@example.com", false);
    startWait("c1", "c@example.com", false);
    startWait("p1", GmailRequestPacer::profileKey, false);

    EXPECT_EQ(startOf("a1"), 0ns);
    EXPECT_EQ(startOf("b1"), 0ns);
    EXPECT_EQ(startOf("c1"), 0ns);
    EXPECT_EQ(startOf("p1"), 0ns);
    EXPECT_EQ(startOf("a2"), -1ns);

    clock.advance(249ms);
    EXPECT_EQ(startOf("a2"), -1ns);
    clock.advance(1ms);
    EXPECT_EQ(startOf("a2"), 250ms);
    EXPECT_EQ(startOf("a3"), -1ns);
    clock.advance(250ms);
    EXPECT_EQ(startOf("a3"), 500ms);
}

// Both waiters want the slot at 250 ms. The interactive one takes it although it asked last, and
// the background one moves on to the next slot, 500 ms.
TEST_F(GmailPacerTest, InteractiveRequestOvertakesWaitingBackgroundRequestOfItsAccount)
{
    startWait("first", "a@example.com", false);
    startWait("background", "a@example.com", false);
    startWait("interactive", "a@example.com", true);
    EXPECT_EQ(pacer.interactiveWaiters("a@example.com"), 1);

    clock.advance(250ms);
    EXPECT_EQ(startOf("interactive"), 250ms);
    EXPECT_EQ(startOf("background"), -1ns);
    EXPECT_EQ(pacer.interactiveWaiters("a@example.com"), 0);

    clock.advance(250ms);
    EXPECT_EQ(startOf("background"), 500ms);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1].name, "interactive");
}

TEST_F(GmailPacerTest, InteractiveWaiterDoesNotHoldBackOtherAccounts)
{
    startWait("a1", "a@example.com", false);
    startWait("a-interactive", "a@example.com", true);
    startWait("b1", "b@example.com", false);
    EXPECT_EQ(startOf("b1"), 0ns);
}

// A pending interactive wait raises the count, so ending by cancellation must lower it again.
// Otherwise background requests of the account would go on being held back.
TEST_F(GmailPacerTest, CancelledInteractiveWaitRestoresCountAndReservesNothing)
{
    startWait("first", "a@example.com", false);
    StopSource stop;
    auto cancelledWait = pacer.wait("a@example.com", true, stop.token());
    EXPECT_EQ(pacer.interactiveWaiters("a@example.com"), 1);

    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(cancelledWait)), CancelledError);
    EXPECT_EQ(pacer.interactiveWaiters("a@example.com"), 0);
    // Only the start of "first" counts here: 0 + 250 ms. Had the cancelled wait taken its slot,
    // this would be 500 ms.
    EXPECT_EQ(pacer.nextRequest("a@example.com"), std::optional<std::chrono::nanoseconds>(250ms));

    // With nobody interactive left, a background request is not held back any longer.
    startWait("background", "a@example.com", false);
    clock.advance(250ms);
    EXPECT_EQ(startOf("background"), 250ms);
}

// A token that is already stopped ends the wait even though the slot is free. The account has no
// next start afterwards, so the call left no trace in the pacing.
TEST_F(GmailPacerTest, AlreadyStoppedWaitThrowsAtOnce)
{
    StopSource stop;
    stop.requestStop();
    EXPECT_THROW(test::waitFor(pacer.wait("a@example.com", false, stop.token())), CancelledError);
    EXPECT_FALSE(pacer.nextRequest("a@example.com").has_value());
}

// A cool-down moves the next start to the later of its present value and now plus the given
// seconds. At time 0, 60 s gives 60 s, and the 10 s after it changes nothing.
TEST_F(GmailPacerTest, CoolDownPushesNextStartOutAndNeverBringsItForward)
{
    startWait("first", "a@example.com", false);
    pacer.coolDown("a@example.com", 60);
    pacer.coolDown("a@example.com", 10);
    EXPECT_EQ(pacer.nextRequest("a@example.com"), std::optional<std::chrono::nanoseconds>(60s));

    startWait("after", "a@example.com", false);
    clock.advance(59s);
    EXPECT_EQ(startOf("after"), -1ns);
    clock.advance(1s);
    EXPECT_EQ(startOf("after"), 60s);

    // A key never paced before gets its cool-down too.
    pacer.coolDown("fresh@example.com", 5);
    EXPECT_EQ(pacer.nextRequest("fresh@example.com"), std::optional<std::chrono::nanoseconds>(65s));
}

// The delay comes in as a double but the next start is in nanoseconds, where infinity has no value
// and a wrapped result could turn negative. Infinity must therefore give some later time, while
// NaN and negative delays count as zero.
TEST_F(GmailPacerTest, UnreasonableCoolDownsAreBoundedInsteadOfOverflowing)
{
    pacer.coolDown("a@example.com", std::numeric_limits<double>::infinity());
    const auto next = pacer.nextRequest("a@example.com");
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, 0ns);
    pacer.coolDown("b@example.com", std::nan(""));
    pacer.coolDown("c@example.com", -30);
    EXPECT_EQ(pacer.nextRequest("b@example.com"), std::optional<std::chrono::nanoseconds>(0ns));
    EXPECT_EQ(pacer.nextRequest("c@example.com"), std::optional<std::chrono::nanoseconds>(0ns));
}

struct RateLimitCase
{
    const char *name;
    int status;
    const char *body;
    bool limited;
};

class GmailQuotaPolicyRateLimit : public ::testing::TestWithParam<RateLimitCase>
{
};

TEST_P(GmailQuotaPolicyRateLimit, Classifies)
{
    const RateLimitCase &c = GetParam();
    EXPECT_EQ(GmailQuotaPolicy::isRateLimited(c.status, QByteArray(c.body)), c.limited);
}

// Status 429 is enough whatever the body says. With 403 the body decides: an exact reason in
// error.errors, or a message about a quota exceeded per minute, in any letter case. Entries of the
// wrong type are skipped without spoiling later ones. Other statuses give false, even 500 with a
// matching reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, GmailQuotaPolicyRateLimit,
    ::testing::Values(
        RateLimitCase{"TooManyRequestsWithEmptyBody", 429, "", true},
        RateLimitCase{"TooManyRequestsWithHtml", 429, "<html>slow down</html>", true},
        RateLimitCase{"ReasonRateLimitExceeded", 403,
                      R"({"error":{"code":403,"errors":[{"domain":"usageLimits","reason":"rateLimitExceeded"}]}})",
                      true},
        RateLimitCase{"ReasonUserRateLimitExceeded", 403,
                      R"({"error":{"errors":[{"reason":"backendError"},{"reason":"userRateLimitExceeded"}]}})", true},
        RateLimitCase{"PerMinuteQuotaMessageInAnyCase", 403,
                      R"({"error":{"message":"QUOTA EXCEEDED for quota metric 'Queries' and limit 'Queries Per Minute per user'"}})",
                      true},
        RateLimitCase{"DailyQuotaIsNotRateLimit", 403,
                      R"({"error":{"message":"Quota exceeded for quota metric 'Queries' and limit 'Queries per day'","errors":[{"reason":"dailyLimitExceeded"}]}})",
                      false},
        RateLimitCase{"ReasonMustMatchExactly", 403, R"({"error":{"errors":[{"reason":"RateLimitExceeded"}]}})", false},
        RateLimitCase{"MalformedEntriesAreSkipped", 403,
                      R"({"error":{"errors":["rateLimitExceeded",{"reason":7},{"reason":"rateLimitExceeded"}]}})", true},
        RateLimitCase{"ErrorsNotAnArray", 403, R"({"error":{"errors":{"reason":"rateLimitExceeded"}}})", false},
        RateLimitCase{"ErrorNotAnObject", 403, R"({"error":"rateLimitExceeded"})", false},
        RateLimitCase{"MessageNotAText", 403, R"({"error":{"message":["quota exceeded per minute"]}})", false},
        RateLimitCase{"ForbiddenWithEmptyBody", 403, "", false},
        RateLimitCase{"ForbiddenWithHtml", 403, "<html>Forbidden</html>", false},
        RateLimitCase{"ServerErrorWithRateLimitBody", 500,
                      R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", false},
        RateLimitCase{"Unauthorized", 401, "", false}),
    [](const ::testing::TestParamInfo<RateLimitCase> &info) { return std::string(info.param.name); });

namespace {

// The C locale gives English day and month names on every machine. GMT is fixed text in the
// format, so the date has to be in UTC before it is written.
QString httpDate(const Date &date)
{
    return QLocale::c().toString(date.toQDateTime().toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

} // namespace

// The result is the larger of the header's seconds and a backoff of 60 s that doubles with the
// second argument: 60, 120, 240. At 0, a header of 30 loses to 60 and 300 wins; at 1, 130 beats
// 120.
TEST(GmailQuotaPolicyCooldown, LargerOfRetryAfterAndExponentialBackoff)
{
    const Date now = Date::fromSecondsSinceReferenceDate(700'000'000);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("30"), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("300"), 0, now), 300);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("90.5"), 0, now), 90.5);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("1.5e2"), 0, now), 150);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(std::nullopt, 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(std::nullopt, 1, now), 120);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(std::nullopt, 2, now), 240);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("130"), 1, now), 130);
}

// A date becomes the seconds from now until then and is compared with the backoff in the same way.
// 90 s beats 60 and 500 s beats 240, while a date in the past leaves the backoff of 60 or 240.
TEST(GmailQuotaPolicyCooldown, HttpDateCountsFromNow)
{
    const Date now = Date::fromSecondsSinceReferenceDate(700'000'000);
    EXPECT_NEAR(GmailQuotaPolicy::cooldown(httpDate(now.addingSeconds(90)), 0, now), 90, 1e-6);
    EXPECT_NEAR(GmailQuotaPolicy::cooldown(httpDate(now.addingSeconds(500)), 2, now), 500, 1e-6);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(httpDate(now.addingSeconds(-90)), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(httpDate(now.addingSeconds(-90)), 2, now), 240);
    // A fixed date in the usual form.
    const Date then = Date::fromQDateTime(QDateTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC));
    EXPECT_NEAR(GmailQuotaPolicy::cooldown(QStringLiteral("Wed, 21 Oct 2015 07:30:00 GMT"), 0, then), 120, 1e-6);
}

// A header without a usable number or date leaves the backoff in force instead of raising an
// error. A huge or infinite number is cut to maximumCooldownSeconds.
TEST(GmailQuotaPolicyCooldown, UnreadableOrUnreasonableHeadersNeverFail)
{
    const Date now = Date::fromSecondsSinceReferenceDate(700'000'000);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("soon"), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QString(), 1, now), 120);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral(" 30"), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("-500"), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("nan"), 0, now), 60);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("Thu, 32 Oct 2015 07:30:00 GMT"), 0, now), 60);
    // A long but finite wait is Gmail's to ask for.
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("172800"), 0, now), 172800);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("inf"), 0, now),
                     GmailQuotaPolicy::maximumCooldownSeconds);
    EXPECT_DOUBLE_EQ(GmailQuotaPolicy::cooldown(QStringLiteral("1e300"), 0, now),
                     GmailQuotaPolicy::maximumCooldownSeconds);
}

// The program runs under the user's locale (Qt sets it from the environment); a
// Retry-After number is written with a point whatever that locale's decimal separator.
TEST(GmailQuotaPolicyCooldown, NumbersReadTheSameUnderADecimalCommaLocale)
{
    // With a null name setlocale only reports the current locale. The text is copied because a
    // later setlocale call may overwrite it.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
        // The separator is checked too, since a locale that loads but uses a point would prove
        // nothing.
        if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point == std::string(",")) {
            switched = true;
            break;
        }
    }
    // Machines often ship no such locale; build one privately from the locale sources.
    QTemporaryDir compiled;
    if (!switched && compiled.isValid()
        && QProcess::execute(QStringLiteral("localedef"),
                             {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                              QStringLiteral("UTF-8"), compiled.filePath(QStringLiteral("de_DE.UTF-8"))})
               == 0) {
        // The C library looks in LOCPATH for compiled locales, so it has to be set before
        // setlocale asks for the new one.
        qputenv("LOCPATH", QFile::encodeName(compiled.path()));
        switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point == std::string(",");
    }
    if (!switched) {
        std::setlocale(LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
    }
    const Date now = Date::fromSecondsSinceReferenceDate(700'000'000);
    // All three results are taken under the comma locale and checked after the old one is back. A
    // reader that followed the locale would stop at the point and take "90.5" as 90 and "1.5e2" as
    // 1.
    const double fractional = GmailQuotaPolicy::cooldown(QStringLiteral("90.5"), 0, now);
    const double exponent = GmailQuotaPolicy::cooldown(QStringLiteral("1.5e2"), 0, now);
    const double comma = GmailQuotaPolicy::cooldown(QStringLiteral("90,5"), 0, now);
    std::setlocale(LC_NUMERIC, previous.c_str());
    qunsetenv("LOCPATH");
    EXPECT_DOUBLE_EQ(fractional, 90.5);
    EXPECT_DOUBLE_EQ(exponent, 150);
    // "90,5" does not count as a number, so the 60 s backoff applies. A reader that followed the
    // locale would give 90.5.
    EXPECT_DOUBLE_EQ(comma, 60);
}
