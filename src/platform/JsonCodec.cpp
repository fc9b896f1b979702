// The program's JSON coding of its own records: scalar codecs, strict base64 and UUID
// reading, error paths, and the document entry points.
#include "platform/JsonCodec.h"

#include <QJsonParseError>
#include <QVariant>

#include <cmath>
#include <limits>

namespace pelmar::json {

DecodeError::DecodeError(QString path, const QString &problem)
    : Error(path.isEmpty() ? QStringLiteral("The data could not be read: %1.").arg(problem)
                           : QStringLiteral("The data could not be read: \"%1\": %2.").arg(path, problem)),
      m_path(std::move(path)),
      m_problem(problem)
{
}

DecodeError DecodeError::within(const QString &outer, bool outerIsIndex) const
{
    if (outer.isEmpty())
        return *this;
    DecodeError error(m_path.isEmpty() ? outer : m_leadingIndex ? outer + m_path : outer + QLatin1Char('.') + m_path,
                      m_problem);
    error.m_leadingIndex = outerIsIndex;
    return error;
}

EncodeError::EncodeError(const QString &problem)
    : Error(QStringLiteral("The data could not be written: %1.").arg(problem))
{
}

QString childPath(const QString &path, QStringView key)
{
    if (path.isEmpty())
        return key.toString();
    return path + QLatin1Char('.') + key.toString();
}

QString indexPath(const QString &path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString describeType(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a text");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

void throwTypeMismatch(const QString &path, const char *expected, const QJsonValue &found)
{
    throw DecodeError(path, QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), describeType(found)));
}

bool ObjectReader::contains(QStringView key) const
{
    const QJsonObject::const_iterator found = m_object.constFind(key);
    return found != m_object.constEnd() && !found.value().isNull() && !found.value().isUndefined();
}

// ---- Scalars -------------------------------------------------------------------------

QString Codec<QString>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        throwTypeMismatch(path, "a text", value);
    return value.toString();
}

bool Codec<bool>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isBool())
        throwTypeMismatch(path, "a Boolean", value);
    return value.toBool();
}

namespace {

// Qt keeps integral number texts that fit as 64-bit integers and everything else as
// doubles; both are accepted as long as the value is a whole number within [min, max].
qint64 readInteger(const QJsonValue &value, const QString &path, qint64 min, qint64 max)
{
    if (!value.isDouble())
        throwTypeMismatch(path, "an integer", value);
    const QVariant variant = value.toVariant();
    qint64 result = 0;
    if (variant.typeId() == QMetaType::LongLong) {
        result = variant.toLongLong();
    } else {
        const double d = value.toDouble();
        // 2^63 is the first double past qint64's range.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(d) || std::trunc(d) != d)
            throw DecodeError(path, QStringLiteral("%1 is not an integer").arg(d, 0, 'g', 17));
        if (d < -limit || d >= limit)
            throw DecodeError(path, QStringLiteral("%1 is out of range").arg(d, 0, 'g', 17));
        result = qint64(d);
    }
    if (result < min || result > max)
        throw DecodeError(path, QStringLiteral("%1 is out of range").arg(result));
    return result;
}

} // namespace

int Codec<int>::fromJson(const QJsonValue &value, const QString &path)
{
    return int(readInteger(value, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 Codec<qint64>::fromJson(const QJsonValue &value, const QString &path)
{
    return readInteger(value, path, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

QJsonValue Codec<double>::toJson(double value)
{
    // JSON has no text for these; writing null would make a record that cannot be read back.
    if (!std::isfinite(value))
        throw EncodeError(QStringLiteral("a number is not finite"));
    return value;
}

double Codec<double>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throwTypeMismatch(path, "a number", value);
    return value.toDouble();
}

QJsonValue Codec<Date>::toJson(const Date &value)
{
    if (!std::isfinite(value.secondsSinceReferenceDate))
        throw EncodeError(QStringLiteral("a date is not finite"));
    return value.secondsSinceReferenceDate;
}

Date Codec<Date>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throwTypeMismatch(path, "a date in seconds", value);
    return Date::fromSecondsSinceReferenceDate(value.toDouble());
}

// ---- Bytes ---------------------------------------------------------------------------

namespace {

bool isBase64Alphabet(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Standard alphabet, length a multiple of four, at most two "=" and only at the end.
bool isStrictBase64(QStringView text)
{
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=')
        ++padding;
    const qsizetype body = text.size() - padding;
    for (qsizetype i = 0; i < body; ++i) {
        if (!isBase64Alphabet(text[i].unicode()))
            return false;
    }
    return true;
}

} // namespace

QJsonValue Codec<QByteArray>::toJson(const QByteArray &value)
{
    return QString::fromLatin1(value.toBase64());
}

QByteArray Codec<QByteArray>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        throwTypeMismatch(path, "base64 text", value);
    const QString text = value.toString();
    if (!isStrictBase64(text))
        throw DecodeError(path, QStringLiteral("the text is not valid base64"));
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DecodeError(path, QStringLiteral("the text is not valid base64"));
    return *result;
}

// ---- UUIDs ---------------------------------------------------------------------------

QJsonValue Codec<QUuid>::toJson(const QUuid &value)
{
    return value.toString(QUuid::WithoutBraces).toUpper();
}

QUuid Codec<QUuid>::fromJson(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        throwTypeMismatch(path, "a UUID text", value);
    const QString text = value.toString();
    // QUuid's own parser also takes braces and tolerates junk; only the bare
    // 8-4-4-4-12 hexadecimal form is a UUID here (either letter case, as written by others).
    bool wellFormed = text.size() == 36;
    for (qsizetype i = 0; wellFormed && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23)
            wellFormed = c == u'-';
        else
            wellFormed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    if (!wellFormed)
        throw DecodeError(path, QStringLiteral("\"%1\" is not a UUID").arg(text));
    return QUuid::fromString(text);
}

// ---- Documents -----------------------------------------------------------------------

QByteArray encodeValue(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    throw EncodeError(QStringLiteral("only an object or an array can be a document"));
}

QJsonValue parseDocument(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(QString(), QStringLiteral("the text is not valid JSON (%1 at offset %2)")
                                         .arg(error.errorString())
                                         .arg(error.offset));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    throw DecodeError(QString(), QStringLiteral("the document holds no object or array"));
}

} // namespace pelmar::json
