// Tests of mail dates from their fields: the one zone check every date source shares.
#include "support/mime/MailDate.h"

#include <gtest/gtest.h>

#include <climits>

using pelmar::MailDate;

namespace {

// A zone is a signed decimal number read as hhmm: 545 is 5 h 45 min, or 20700 s, and -130 is -5400
// s. The limit of 14 hours is inclusive, so 1400 passes and 1401 does not. The extreme integers
// must be refused too; negating LLONG_MIN would overflow.
TEST(MailDateTest, ZonesWithinFourteenHoursAndMinutesBelowSixty)
{
    const QDateTime utcNoon(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
    const struct
    {
        qint64 zone;
        std::optional<int> offsetSeconds;
    } cases[] = {
        {0, 0},
        {100, 3600},
        {-130, -5400},
        {545, 5 * 3600 + 45 * 60},
        {1400, 14 * 3600},
        {-1400, -14 * 3600},
        {1401, std::nullopt},
        {-1500, std::nullopt},
        {2400, std::nullopt},
        {-2400, std::nullopt},
        {99, std::nullopt},   // "+0099" is no zone, not 1 h 39 min
        {-160, std::nullopt},
        {INT_MIN, std::nullopt},
        {INT_MAX, std::nullopt},
        {LLONG_MIN, std::nullopt},
        {90887400, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        const std::optional<QDateTime> value = MailDate::dateTime(2024, 3, 5, 12, 0, 0, c.zone);
        // Has to be an ASSERT: going on after a mismatch could dereference an empty offsetSeconds
        // below.
        ASSERT_EQ(value.has_value(), c.offsetSeconds.has_value());
        if (value) {
            EXPECT_TRUE(value->isValid());
            EXPECT_EQ(value->offsetFromUtc(), *c.offsetSeconds);
            // Local noon east of Greenwich is an earlier instant, so the offset is subtracted:
            // 12:00 at +0100 is 11:00 UTC.
            EXPECT_EQ(value->toMSecsSinceEpoch(), utcNoon.toMSecsSinceEpoch() - qint64(*c.offsetSeconds) * 1000);
        }
    }
}

// Each call spoils one field and keeps the others valid. February 30 fails although 2024 is a leap
// year.
TEST(MailDateTest, FieldsOutOfRangeGiveNothing)
{
    EXPECT_FALSE(MailDate::dateTime(2024, 2, 30, 12, 0, 0, 0));
    EXPECT_FALSE(MailDate::dateTime(2024, 13, 1, 12, 0, 0, 0));
    EXPECT_FALSE(MailDate::dateTime(2024, 3, 5, 24, 0, 0, 0));
    EXPECT_FALSE(MailDate::dateTime(2024, 3, 5, 12, 60, 0, 0));
    EXPECT_FALSE(MailDate::dateTime(2024, 3, 5, 12, 0, 61, 0));
    EXPECT_FALSE(MailDate::dateTime(INT_MAX, 3, 5, 12, 0, 0, 0));
}

} // namespace
