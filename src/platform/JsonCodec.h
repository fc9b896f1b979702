// The program's JSON coding of its own records: strict readers that name the failing key,
// writers that omit empty optionals, and the value conventions for dates, bytes and UUIDs.
#pragma once

#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <concepts>
#include <optional>
#include <type_traits>

namespace pelmar {

// Enumerations with text raw values specialise these two templates beside their
// definition and provide an ADL-visible `QString rawValue(E)`. Construction from a
// raw value is exact (case-sensitive); any other text gives no value.
template <class E>
std::optional<E> fromRawValue(QStringView raw);
template <class E>
QList<E> allCases();

namespace json {

// A record could not be read: malformed JSON, a missing required key, a value of the
// wrong JSON type, or a text naming no case of an enumeration. path() names the key,
// e.g. "message.attachments[2].size"; it is empty for a problem with the document itself.
class DecodeError : public Error
{
public:
    DecodeError(QString path, const QString &problem);
    const QString &path() const noexcept { return m_path; }
    const QString &problem() const noexcept { return m_problem; }
    // The same problem seen from the value that holds this one: `outer` (as childPath or
    // indexPath write it) goes in front of the path. `outerIsIndex` says that `outer`
    // itself begins with an index ("[2]"), which no "." may precede.
    DecodeError within(const QString &outer, bool outerIsIndex = false) const;

private:
    QString m_path;
    QString m_problem;
    // The path begins with an index rather than a key.
    bool m_leadingIndex = false;
};

// A value has no JSON form (a date or number that is not finite, a top-level value
// that is neither an object nor an array).
class EncodeError : public Error
{
public:
    explicit EncodeError(const QString &problem);
};

QString childPath(const QString &path, QStringView key);
QString indexPath(const QString &path, qsizetype index);
QString describeType(const QJsonValue &value);
[[noreturn]] void throwTypeMismatch(const QString &path, const char *expected, const QJsonValue &found);

// Per-type coding. `toJson` gives the value's JSON form; `fromJson` reads one from a
// JSON value (never undefined) and throws DecodeError naming `path` when it cannot.
template <class T, class Enable = void>
struct Codec;

template <class T>
concept Encodable = requires(const T &value) {
    { Codec<T>::toJson(value) } -> std::convertible_to<QJsonValue>;
};

class ObjectReader;

// Records provide `static T fromJson(const json::ObjectReader &)` and
// `QJsonObject toJson() const`; Codec picks them up.
template <class T>
concept Record = requires(const T &value, const ObjectReader &reader) {
    { value.toJson() } -> std::same_as<QJsonObject>;
    { T::fromJson(reader) } -> std::same_as<T>;
};

namespace detail {
// Reads one nested value. Paths are put together only when reading fails, so a document
// read whole costs no path texts at all.
template <class T, class OuterPath>
T readNested(const QJsonValue &value, OuterPath &&outerPath, bool outerIsIndex = false)
{
    try {
        return Codec<T>::fromJson(value, QString());
    } catch (const DecodeError &error) {
        throw error.within(outerPath(), outerIsIndex);
    }
}
} // namespace detail

// Reads the keys of one JSON object. Every failure names the key's full path.
class ObjectReader
{
public:
    explicit ObjectReader(QJsonObject object, QString path = {})
        : m_object(std::move(object)), m_path(std::move(path)) {}

    // The key must be present and not null.
    template <class T>
    T required(QStringView key) const
    {
        return readRequired<T>(key);
    }

    // An absent key and a key holding null both read as no value.
    template <class T>
    std::optional<T> optional(QStringView key) const
    {
        return readOptional<T>(key);
    }

    // The same for keys written as Latin-1 literals ("id"_L1), which Qt compares with
    // the document's own keys without converting them.
    template <class T>
    T required(QLatin1StringView key) const
    {
        return readRequired<T>(key);
    }

    template <class T>
    std::optional<T> optional(QLatin1StringView key) const
    {
        return readOptional<T>(key);
    }

    // Present and not null.
    bool contains(QStringView key) const;
    const QJsonObject &object() const { return m_object; }
    const QString &path() const { return m_path; }

private:
    // Keys are found without building a QJsonValue for them, and texts, most of what a
    // record holds, are read straight from the document; everything else, errors
    // included, goes through the type's codec.
    template <class T, class Key>
    T readRequired(Key key) const
    {
        const QJsonObject::const_iterator found = m_object.constFind(key);
        const QJsonValue::Type type = found == m_object.constEnd() ? QJsonValue::Undefined : found.value().type();
        if (type == QJsonValue::Undefined)
            throw DecodeError(childPath(m_path, keyText(key)), QStringLiteral("the key is missing"));
        if (type == QJsonValue::Null)
            throw DecodeError(childPath(m_path, keyText(key)), QStringLiteral("the value is null"));
        return readFound<T>(found, type, key);
    }

    template <class T, class Key>
    std::optional<T> readOptional(Key key) const
    {
        const QJsonObject::const_iterator found = m_object.constFind(key);
        const QJsonValue::Type type = found == m_object.constEnd() ? QJsonValue::Undefined : found.value().type();
        if (type == QJsonValue::Undefined || type == QJsonValue::Null)
            return std::nullopt;
        return readFound<T>(found, type, key);
    }

    template <class T, class Key>
    T readFound(const QJsonObject::const_iterator &found, QJsonValue::Type type, Key key) const
    {
        if constexpr (std::is_same_v<T, QString>) {
            if (type == QJsonValue::String)
                return found.value().toString();
        }
        return detail::readNested<T>(QJsonValue(found.value()), [&] { return childPath(m_path, keyText(key)); });
    }

    static QStringView keyText(QStringView key) { return key; }
    static QString keyText(QLatin1StringView key) { return QString(key); }

    QJsonObject m_object;
    QString m_path;
};

// Builds one JSON object; optional values that are empty leave their key out.
class ObjectWriter
{
public:
    template <class T>
    ObjectWriter &set(const QString &key, const T &value)
    {
        m_object.insert(key, Codec<T>::toJson(value));
        return *this;
    }

    template <class T>
    ObjectWriter &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, Codec<T>::toJson(*value));
        return *this;
    }

    const QJsonObject &object() const { return m_object; }

private:
    QJsonObject m_object;
};

// ---- Scalars -------------------------------------------------------------------------

template <>
struct Codec<QString>
{
    static QJsonValue toJson(const QString &value) { return value; }
    static QString fromJson(const QJsonValue &value, const QString &path);
};

template <>
struct Codec<bool>
{
    static QJsonValue toJson(bool value) { return value; }
    static bool fromJson(const QJsonValue &value, const QString &path);
};

// Integers reject fractions and values outside the type's range.
template <>
struct Codec<int>
{
    static QJsonValue toJson(int value) { return value; }
    static int fromJson(const QJsonValue &value, const QString &path);
};

template <>
struct Codec<qint64>
{
    static QJsonValue toJson(qint64 value) { return value; }
    static qint64 fromJson(const QJsonValue &value, const QString &path);
};

// Written as the shortest text that reads back to the same bits.
template <>
struct Codec<double>
{
    static QJsonValue toJson(double value);
    static double fromJson(const QJsonValue &value, const QString &path);
};

// Seconds since 2001-01-01 00:00:00 UTC as a JSON number.
template <>
struct Codec<Date>
{
    static QJsonValue toJson(const Date &value);
    static Date fromJson(const QJsonValue &value, const QString &path);
};

// Standard base64 with padding; reading rejects any other character, missing padding
// and white space.
template <>
struct Codec<QByteArray>
{
    static QJsonValue toJson(const QByteArray &value);
    static QByteArray fromJson(const QJsonValue &value, const QString &path);
};

// Canonical 8-4-4-4-12 form, upper-case, no braces.
template <>
struct Codec<QUuid>
{
    static QJsonValue toJson(const QUuid &value);
    static QUuid fromJson(const QJsonValue &value, const QString &path);
};

// Raw JSON, for callers that read part of a document themselves.
template <>
struct Codec<QJsonValue>
{
    static QJsonValue toJson(const QJsonValue &value) { return value; }
    static QJsonValue fromJson(const QJsonValue &value, const QString &) { return value; }
};

template <>
struct Codec<QJsonObject>
{
    static QJsonValue toJson(const QJsonObject &value) { return value; }
    static QJsonObject fromJson(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            throwTypeMismatch(path, "an object", value);
        return value.toObject();
    }
};

// ---- Enumerations with text raw values -----------------------------------------------

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>>
{
    static QJsonValue toJson(E value) { return rawValue(value); }
    static E fromJson(const QJsonValue &value, const QString &path)
    {
        if (!value.isString())
            throwTypeMismatch(path, "a text", value);
        const QString text = value.toString();
        if (const std::optional<E> result = fromRawValue<E>(text))
            return *result;
        throw DecodeError(path, QStringLiteral("\"%1\" names no case").arg(text));
    }
};

// ---- Records -------------------------------------------------------------------------

template <Record T>
struct Codec<T>
{
    static QJsonValue toJson(const T &value) { return value.toJson(); }
    static T fromJson(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            throwTypeMismatch(path, "an object", value);
        return T::fromJson(ObjectReader(value.toObject(), path));
    }
};

// ---- Containers ----------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>>
{
    static QJsonValue toJson(const std::optional<T> &value)
    {
        return value ? Codec<T>::toJson(*value) : QJsonValue(QJsonValue::Null);
    }
    static std::optional<T> fromJson(const QJsonValue &value, const QString &path)
    {
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        return Codec<T>::fromJson(value, path);
    }
};

template <class T>
struct Codec<QList<T>>
{
    static QJsonValue toJson(const QList<T> &values)
    {
        QJsonArray array;
        for (const T &value : values)
            array.append(Codec<T>::toJson(value));
        return array;
    }
    static QList<T> fromJson(const QJsonValue &value, const QString &path)
    {
        if (!value.isArray())
            throwTypeMismatch(path, "an array", value);
        const QJsonArray array = value.toArray();
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            result.append(detail::readNested<T>(array.at(i), [&] { return indexPath(path, i); }, path.isEmpty()));
        return result;
    }
};

template <class T>
struct Codec<QMap<QString, T>>
{
    static QJsonValue toJson(const QMap<QString, T> &values)
    {
        QJsonObject object;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            object.insert(it.key(), Codec<T>::toJson(it.value()));
        return object;
    }
    static QMap<QString, T> fromJson(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            throwTypeMismatch(path, "an object", value);
        const QJsonObject object = value.toObject();
        QMap<QString, T> result;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            result.insert(it.key(), detail::readNested<T>(it.value(), [&] { return childPath(path, it.key()); }));
        return result;
    }
};

// ---- Entry points --------------------------------------------------------------------

template <class T>
QJsonValue toJsonValue(const T &value)
{
    return Codec<T>::toJson(value);
}

// `path` prefixes every key named in an error.
template <class T>
T fromJsonValue(const QJsonValue &value, const QString &path = {})
{
    if (value.isUndefined())
        throw DecodeError(path, QStringLiteral("there is no value"));
    return Codec<T>::fromJson(value, path);
}

// Compact JSON text of an object or array; object keys come out sorted.
QByteArray encodeValue(const QJsonValue &value);
// Parses a JSON document (object or array at the top); malformed text throws DecodeError.
QJsonValue parseDocument(const QByteArray &data);
// Takes the string value of the member `name` out of the object `document` is the text of,
// without Qt's JSON types, which would hold a large value two and three times over (as
// their own copy, then as UTF-16 text). Gives the value's characters, unescaped, in the
// document's own buffer (no copy when `document` is not shared), and leaves `document`
// the object's text with that member's value emptied (""), to be read as usual. None, and
// `document` unchanged, when the text is no object, the member is absent or given twice,
// its value is no string, or the text around it is malformed.
std::optional<QByteArray> takeStringMember(QByteArray &document, QLatin1StringView name);

template <class T>
QByteArray encode(const T &value)
{
    return encodeValue(Codec<T>::toJson(value));
}

template <class T>
T decode(const QByteArray &data)
{
    return Codec<T>::fromJson(parseDocument(data), QString());
}

} // namespace json
} // namespace pelmar
