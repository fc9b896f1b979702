// The program's JSON coding of its own records: scalar codecs, strict base64 and UUID
// reading, error paths, and the document entry points.
#include "platform/JsonCodec.h"

#include <QJsonParseError>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <limits>

namespace pelmar::json {

// Turns JSON values into typed values and back, refusing input of the wrong shape rather than
// converting it. Readers check the JSON type first and throw an error carrying a path; nested
// readers start with an empty path, and the enclosing levels put their own part in front as the
// error travels outwards. Whole documents pass through parseDocument and encodeValue, which accept
// only an object or an array at the top. Separately, a small byte scanner lifts one large string
// out of a document's text before the ordinary parser sees it, changing the document only once
// every check has passed.
DecodeError::DecodeError(QString path, const QString &problem)
    : Error(path.isEmpty() ? QStringLiteral("The data could not be read: %1.").arg(problem)
                           : QStringLiteral("The data could not be read: \"%1\": %2.").arg(path, problem)),
      m_path(std::move(path)),
      m_problem(problem)
{
}

// Builds a new error from the bare problem, so the message is worded afresh with the longer path.
// For a problem at "size", within("[2]", true) gives "[2].size", and within("attachments") on that
// gives "attachments[2].size": the flag set by the first step is what keeps a "." from going
// before the bracket.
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
    // A key at the top level stands alone, so no path starts with a ".".
    if (path.isEmpty())
        return key.toString();
    return path + QLatin1Char('.') + key.toString();
}

QString indexPath(const QString &path, qsizetype index)
{
    // An empty path gives a bare "[2]"; callers that pass this on to DecodeError::within must say
    // that it begins with an index.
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
    // Undefined leaves the switch and shares the final return, so a missing value is described as
    // "nothing".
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
    // A key that holds null counts as absent, in step with how ObjectReader's optional() reads it.
    return found != m_object.constEnd() && !found.value().isNull() && !found.value().isUndefined();
}

// ---- Scalars -------------------------------------------------------------------------

QString Codec<QString>::fromJson(const QJsonValue &value, const QString &path)
{
    // toString() gives an empty text for any other type, so without this check a number or null
    // would pass as "".
    if (!value.isString())
        throwTypeMismatch(path, "a text", value);
    return value.toString();
}

bool Codec<bool>::fromJson(const QJsonValue &value, const QString &path)
{
    // toBool() gives false for any other type, which would hide a wrong value.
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
    // The variant shows which form Qt kept. Going through double for every number would round
    // large ones: 9007199254740993 (2^53 + 1) would become 9007199254740992.
    const QVariant variant = value.toVariant();
    qint64 result = 0;
    if (variant.typeId() == QMetaType::LongLong) {
        result = variant.toLongLong();
    } else {
        const double d = value.toDouble();
        // 2^63 is the first double past qint64's range.
        constexpr double limit = 9223372036854775808.0;
        // Whole values pass even when held as doubles, so 3.0 is read as 3 while 1.5 is refused.
        if (!std::isfinite(d) || std::trunc(d) != d)
            throw DecodeError(path, QStringLiteral("%1 is not an integer").arg(d, 0, 'g', 17));
        // This has to come before the cast, because converting an out-of-range double to an
        // integer is undefined. The lower bound is inclusive since -2^63 is itself a valid qint64.
        if (d < -limit || d >= limit)
            throw DecodeError(path, QStringLiteral("%1 is out of range").arg(d, 0, 'g', 17));
        result = qint64(d);
    }
    // Applies the caller's narrower range to both forms: 2147483648 fits a qint64 but is refused
    // for an int.
    if (result < min || result > max)
        throw DecodeError(path, QStringLiteral("%1 is out of range").arg(result));
    return result;
}

} // namespace

int Codec<int>::fromJson(const QJsonValue &value, const QString &path)
{
    // The cast loses nothing, as the limits passed here already confine the result to int.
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
    // Refused for the same reason as a plain number that is not finite: the written record could
    // not be read back as a date.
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
    // The "-" and "_" of the URL-safe variant are deliberately not in this set, and neither is
    // "=", which the caller below relies on.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Standard alphabet, length a multiple of four, at most two "=" and only at the end.
bool isStrictBase64(QStringView text)
{
    // An empty text passes this and every later check, and so decodes to no bytes.
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    // Counting stops at two, so any further "=" falls into the body and fails the alphabet check.
    // "QUI=" has a padding of 1 and a body of 3 and passes; "A===" has a padding of 2 and a body
    // of "A=" and fails.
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
    // Checked on the UTF-16 text, before toLatin1() below can replace characters that Latin-1 does
    // not have.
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
    // The condition on wellFormed skips the loop for a wrong length and ends it at the first bad
    // character. The hyphen positions follow from the group lengths: 8, then 8 + 1 + 4 = 13, 18
    // and 23, which leaves 12 digits at the end.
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
    // Scalars, null and undefined match neither branch and end in the throw.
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
    // These errors have an empty path because they concern the whole document, not one key; the
    // offset tells where parsing stopped.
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

namespace {

// These four are the only white space JSON allows between tokens; isspace() would also take
// vertical tab and form feed.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string whose opening quote is at `at` (the index after its closing
// quote), or -1 when it does not end; `escaped` tells whether it holds any escape. Raw
// control characters pass, as Qt's reader lets them.
qsizetype stringEnd(QByteArrayView text, qsizetype at, bool &escaped)
{
    escaped = false;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            escaped = true;
            // Steps over the escaped character so that an escaped quote does not end the string.
            // In "a\"b" with its quotes, the backslash is at 2, the quote at 3 is skipped, and the
            // one at 5 ends it, giving 6. Whether the escape is a valid one is not checked here.
            ++i;
        } else if (c == '"') {
            return i + 1;
        }
    }
    return -1;
}

// The end of the value starting at `at`, or -1 when it is malformed. Nested values are
// skipped by counting brackets: only where the value ends matters here; the reader of
// the remaining text checks the rest.
qsizetype valueEnd(QByteArrayView text, qsizetype at)
{
    bool escaped = false;
    // The caller must make sure that `at` is inside the text and on the value's first character,
    // past any white space.
    const char first = text[at];
    if (first == '"')
        return stringEnd(text, at, escaped);
    if (first != '{' && first != '[') {
        qsizetype i = at;
        // Numbers, true, false and null run up to the next delimiter, whatever their characters
        // are.
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isJsonSpace(text[i]))
            ++i;
        // No characters at all means the value is missing, as in {"a":,}.
        return i > at ? i : -1;
    }
    int depth = 0;
    for (qsizetype i = at; i < text.size();) {
        const char c = text[i];
        // Strings are skipped whole, so brackets inside them do not count: in {"a":"}"} only the
        // last brace brings the depth back to 0.
        if (c == '"') {
            i = stringEnd(text, i, escaped);
            if (i < 0)
                return -1;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return i + 1;
        ++i;
    }
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Unescapes the string text [from, to) of `data` into `data` from `out` on (never past
// what it reads), as UTF-8; the new end, or -1 for a malformed escape. With `write` false
// it only checks and measures.
qsizetype unescapeInPlace(char *data, qsizetype from, qsizetype to, qsizetype out, bool write = true)
{
    // Advances `out` even when not writing, so a dry run returns the same end as a real one.
    const auto put = [&](char c) {
        if (write)
            data[out] = c;
        ++out;
    };
    for (qsizetype i = from; i < to;) {
        const char c = data[i++];
        if (c != '\\') {
            put(c);
            continue;
        }
        // A range that ends in a lone backslash has nothing to unescape.
        if (i >= to)
            return -1;
        const char e = data[i++];
        switch (e) {
        case '"': case '\\': case '/': put(e); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
            // Keeps the four reads below inside the range.
            if (to - i < 4)
                return -1;
            char32_t unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hexValue(data[i++]);
                if (h < 0)
                    return -1;
                unit = unit * 16 + char32_t(h);
            }
            char32_t code = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (to - i < 6 || data[i] != '\\' || data[i + 1] != 'u')
                    return -1;
                char32_t low = 0;
                for (int k = 2; k < 6; ++k) {
                    const int h = hexValue(data[i + k]);
                    if (h < 0)
                        return -1;
                    low = low * 16 + char32_t(h);
                }
                if (low < 0xDC00 || low > 0xDFFF)
                    return -1;
                i += 6;
                code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return -1;
            }
            // Six or twelve bytes of escape give at most four of UTF-8.
            if (code < 0x80) {
                put(char(code));
            } else if (code < 0x800) {
                put(char(0xC0 | (code >> 6)));
                put(char(0x80 | (code & 0x3F)));
            } else if (code < 0x10000) {
                // U+20AC, for example, becomes E2 82 AC: the top four bits, then six and six.
                put(char(0xE0 | (code >> 12)));
                put(char(0x80 | ((code >> 6) & 0x3F)));
                put(char(0x80 | (code & 0x3F)));
            } else {
                put(char(0xF0 | (code >> 18)));
                put(char(0x80 | ((code >> 12) & 0x3F)));
                put(char(0x80 | ((code >> 6) & 0x3F)));
                put(char(0x80 | (code & 0x3F)));
            }
            break;
        }
        default:
            return -1;
        }
    }
    return out;
}

} // namespace

// Walks the object's top-level members once from start to end, noting where the wanted string
// lies, and goes on to the closing brace even after finding it, since a duplicate or a syntax
// error may still follow. Only then does it split the text in two.
std::optional<QByteArray> takeStringMember(QByteArray &document, QLatin1StringView name)
{
    // This view points into the document's own buffer, so it must not be used once document.data()
    // below may have detached or the bytes have been moved.
    const QByteArrayView text(document);
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && isJsonSpace(text[i]))
            ++i;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '{')
        return std::nullopt;
    ++i;
    qsizetype found = -1;
    qsizetype foundEnd = -1;
    bool foundEscaped = false;
    skipSpace();
    // An empty object cannot hold the member. It is handled here because the loop expects a key on
    // every pass, which is also how it refuses a trailing comma.
    if (i < text.size() && text[i] == '}')
        return std::nullopt;
    for (;;) {
        skipSpace();
        if (i >= text.size() || text[i] != '"')
            return std::nullopt;
        bool keyEscaped = false;
        const qsizetype keyEnd = stringEnd(text, i, keyEscaped);
        if (keyEnd < 0)
            return std::nullopt;
        // keyEnd is just past the closing quote, so taking off 2 drops both quotes.
        QByteArray key = text.sliced(i + 1, keyEnd - i - 2).toByteArray();
        if (keyEscaped) {
            const qsizetype length = unescapeInPlace(key.data(), 0, key.size(), 0);
            if (length < 0)
                return std::nullopt;
            key.truncate(length);
        }
        i = keyEnd;
        skipSpace();
        if (i >= text.size() || text[i] != ':')
            return std::nullopt;
        ++i;
        skipSpace();
        if (i >= text.size())
            return std::nullopt;
        const qsizetype start = i;
        if (key == QByteArrayView(name.data(), name.size())) {
            // A second occurrence would leave it unclear which value is meant, so it is refused
            // rather than letting the first or last win.
            if (found >= 0 || text[i] != '"')
                return std::nullopt;
            found = i;
            foundEnd = stringEnd(text, i, foundEscaped);
            if (foundEnd < 0)
                return std::nullopt;
            i = foundEnd;
        } else {
            i = valueEnd(text, start);
            if (i < 0 || i == start)
                return std::nullopt;
        }
        skipSpace();
        if (i >= text.size())
            return std::nullopt;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != '}')
            return std::nullopt;
        ++i;
        skipSpace();
        // Anything but white space after the closing brace makes the text malformed, even if the
        // member was found.
        if (i != text.size() || found < 0)
            return std::nullopt;
        break;
    }

    // A malformed escape leaves the document as it was.
    if (foundEscaped && unescapeInPlace(const_cast<char *>(document.constData()), found + 1, foundEnd - 1, 0, false) < 0)
        return std::nullopt;
    // The rest of the object, the value emptied: small beside the value.
    QByteArray rest;
    // The +2 is for the two quotes that stay. With {"k":"abc"}, size 11, found is 5 and foundEnd
    // is 10, so the rest is {"k":""} with 11 - 5 + 2 = 8 bytes.
    rest.reserve(document.size() - (foundEnd - found) + 2);
    rest.append(text.first(found + 1));
    rest.append(text.sliced(foundEnd - 1));
    // Must come after the rest has been copied, because the value is about to overwrite the start
    // of this buffer. A shared document is copied here, leaving its other holders unaffected.
    char *data = document.data();
    qsizetype length = foundEnd - found - 2;
    if (foundEscaped) {
        length = unescapeInPlace(data, found + 1, foundEnd - 1, 0);
    } else {
        // Source and target may overlap when the value is longer than the text before it, so
        // memcpy would not do.
        std::memmove(data, data + found + 1, size_t(length));
    }
    // Hands over the buffer itself rather than a copy; truncating then drops the leftover bytes
    // behind the value.
    QByteArray value = std::move(document);
    value.truncate(length);
    document = std::move(rest);
    return value;
}

} // namespace pelmar::json
