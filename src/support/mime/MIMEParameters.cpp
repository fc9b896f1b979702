// Content-Type and Content-Disposition parameters as servers hand them over raw: the
// RFC 2231 forms (charset'language'%XX values, numbered continuations) read back into text.
#include "support/mime/MIMEParameters.h"

#include "support/mime/Charset.h"

#include <map>

namespace pelmar {

namespace {

// More pieces than any mailer writes; the bound keeps the numbers small.
constexpr int kMostSegments = 10000;

struct Segment
{
    QByteArrayView value;
    bool extended = false; // percent-encoded ("*0*"), or literal ("*0")
};

struct Suffix
{
    int index = -1; // -1: the whole value in one extended piece ("name*")
    bool extended = false;
};

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// What follows the parameter's name: "*", "*<n>" or "*<n>*" with n written without
// leading zeros, as continuations are numbered; anything else names another parameter.
std::optional<Suffix> suffixOf(QByteArrayView rest)
{
    if (rest.isEmpty() || rest.front() != '*')
        return std::nullopt;
    rest = rest.sliced(1);
    if (rest.isEmpty())
        return Suffix{-1, true};
    Suffix suffix;
    if (rest.back() == '*') {
        suffix.extended = true;
        rest.chop(1);
    }
    if (rest.isEmpty() || rest.size() > 4 || (rest.size() > 1 && rest.front() == '0'))
        return std::nullopt;
    int index = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + (c - '0');
    }
    if (index >= kMostSegments)
        return std::nullopt;
    suffix.index = index;
    return suffix;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as written.
void appendPercentDecoded(QByteArray &out, QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(text[i]);
        }
    }
}

// Bytes without a usable label: UTF-8 when they are, else Windows-1252, as bodies are read.
QString guessed(const QByteArray &bytes)
{
    if (std::optional<QString> utf8 = Charset::decodeUTF8(bytes))
        return *utf8;
    return Charset::decodeWindows1252(bytes);
}

struct Joined
{
    QByteArray bytes;
    QByteArray charset; // lower-case, empty when not named
};

// The pieces' bytes in order: the first extended piece may open with charset'language'.
Joined joined(const QList<Segment> &segments)
{
    Joined result;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        QByteArrayView value = segments[i].value;
        if (!segments[i].extended) {
            result.bytes.append(value);
            continue;
        }
        if (i == 0) {
            const qsizetype first = value.indexOf('\'');
            const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
            if (second >= 0) {
                result.charset = value.first(first).toByteArray().trimmed().toLower();
                value = value.sliced(second + 1);
            }
        }
        appendPercentDecoded(result.bytes, value);
    }
    return result;
}

} // namespace

std::optional<QString> MIMEParameters::value(const QList<MIMEParameter> &parameters, QByteArrayView name)
{
    std::optional<QString> plain;
    std::optional<Segment> whole;
    std::map<int, Segment> pieces;
    for (const MIMEParameter &parameter : parameters) {
        const QByteArrayView candidate(parameter.name);
        if (candidate.size() < name.size() || !equalsIgnoringCase(candidate.first(name.size()), name))
            continue;
        if (candidate.size() == name.size()) {
            if (!plain)
                plain = QString::fromUtf8(parameter.value);
            continue;
        }
        const std::optional<Suffix> suffix = suffixOf(candidate.sliced(name.size()));
        if (!suffix)
            continue;
        // A repeated piece is a mailer's mistake or a trick: the first one counts.
        if (suffix->index < 0) {
            if (!whole)
                whole = Segment{parameter.value, true};
        } else {
            pieces.try_emplace(suffix->index, Segment{parameter.value, suffix->extended});
        }
    }

    QList<Segment> ordered;
    if (whole) {
        ordered.append(*whole);
    } else {
        // From 0 up to the first missing number; pieces after a gap belong to nothing.
        int expected = 0;
        for (const auto &[index, segment] : pieces) {
            if (index != expected)
                break;
            ordered.append(segment);
            ++expected;
        }
    }
    if (ordered.isEmpty())
        return plain;
    const Joined text = joined(ordered);
    // Eight-bit text labelled ASCII is common enough to read rather than refuse.
    if (text.charset.isEmpty() || text.charset == "us-ascii" || text.charset == "ascii")
        return guessed(text.bytes);
    if (std::optional<QString> decoded = Charset::decode(text.bytes, QString::fromLatin1(text.charset)))
        return decoded;
    if (plain)
        return plain;
    return guessed(text.bytes);
}

} // namespace pelmar
