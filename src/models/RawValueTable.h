// The case-to-text table behind each enumeration with text raw values, so that raw
// value, construction from text and the list of cases cannot disagree.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace pelmar {

template <class E, std::size_t N>
struct RawValueTable
{
    std::array<std::pair<E, QStringView>, N> entries;

    QString rawValue(E value) const
    {
        for (const auto &[candidate, raw] : entries) {
            if (candidate == value)
                return raw.toString();
        }
        return QString();
    }

    // Exact, case-sensitive match.
    std::optional<E> fromRawValue(QStringView text) const
    {
        for (const auto &[candidate, raw] : entries) {
            if (raw == text)
                return candidate;
        }
        return std::nullopt;
    }

    QList<E> allCases() const
    {
        QList<E> result;
        result.reserve(qsizetype(N));
        for (const auto &entry : entries)
            result.append(entry.first);
        return result;
    }
};

} // namespace pelmar
