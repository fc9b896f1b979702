// Dates as mail carries them (a Date: header, an IMAP INTERNALDATE): fields and a numeric
// zone turned into a point in time, with one check of the zone for every source.
#pragma once

#include <QDateTime>

#include <optional>

namespace pelmar {

class MailDate
{
public:
    MailDate() = delete;

    // `zone` is the ±hhmm number as parsers hand it over ("-0130" is -130), taken at any
    // width so a parser's overflowed value is still refused. Nothing when a field is out
    // of range, the zone lies beyond ±1400 or its minutes are 60 or more.
    static std::optional<QDateTime> dateTime(int year, int month, int day, int hour, int minute, int second,
                                             qint64 zone);
};

} // namespace pelmar
