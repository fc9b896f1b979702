// Dates as mail carries them (a Date: header, an IMAP INTERNALDATE): fields and a numeric
// zone turned into a point in time, with one check of the zone for every source.
#include "support/mime/MailDate.h"

#include <QTimeZone>

namespace pelmar {

std::optional<QDateTime> MailDate::dateTime(int year, int month, int day, int hour, int minute, int second,
                                            qint64 zone)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The furthest zones in use are 14 hours from UTC; past that, or with 60 minutes or
    // more, the number is no zone at all (and an offset Qt refuses would date the message
    // to 1970).
    if (zone < -1400 || zone > 1400)
        return std::nullopt;
    const qint64 magnitude = zone < 0 ? -zone : zone;
    if (magnitude % 100 >= 60)
        return std::nullopt;
    const int offset = int((zone < 0 ? -1 : 1) * ((magnitude / 100) * 3600 + (magnitude % 100) * 60));
    const QDateTime result(date, time, QTimeZone(offset));
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace pelmar
