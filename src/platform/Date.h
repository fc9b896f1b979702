// A point in time as seconds since 2001-01-01 00:00:00 UTC, stored as a double so that
// every date the program writes to JSON reads back bit for bit.
#pragma once

#include <QDateTime>
#include <cmath>
#include <compare>
#include <functional>

namespace pelmar {

struct Date
{
    // 2001-01-01T00:00:00Z in seconds since the Unix epoch.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0.0;

    static Date fromSecondsSinceReferenceDate(double s) { return Date{s}; }
    static Date fromUnixSeconds(double s) { return Date{s - referenceDateUnixSeconds}; }
    static Date fromMSecsSinceEpoch(qint64 ms) { return fromUnixSeconds(double(ms) / 1000.0); }
    static Date fromQDateTime(const QDateTime &dt) { return fromMSecsSinceEpoch(dt.toMSecsSinceEpoch()); }
    // Wall-clock now; code with timing rules takes its time from an injected Clock instead.
    static Date currentDate() { return fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch()); }

    double unixSeconds() const { return secondsSinceReferenceDate + referenceDateUnixSeconds; }
    qint64 toMSecsSinceEpoch() const { return qint64(std::llround(unixSeconds() * 1000.0)); }
    QDateTime toQDateTime() const { return QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), Qt::UTC); }

    Date addingSeconds(double s) const { return Date{secondsSinceReferenceDate + s}; }
    double secondsSince(const Date &other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    friend bool operator==(const Date &, const Date &) = default;
    friend auto operator<=>(const Date &a, const Date &b) { return a.secondsSinceReferenceDate <=> b.secondsSinceReferenceDate; }
};

inline size_t qHash(const Date &d, size_t seed = 0) noexcept { return ::qHash(d.secondsSinceReferenceDate, seed); }

} // namespace pelmar
