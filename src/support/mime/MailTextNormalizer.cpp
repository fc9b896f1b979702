// Encoded-word decoding, mojibake repair and character-reference decoding of received text.
// Results are built front to back in one pass so hostile texts with many matches stay linear.
#include "support/mime/MailTextNormalizer.h"

#include "support/mime/Charset.h"

#include <QRegularExpression>

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace pelmar {

namespace {

constexpr QRegularExpression::PatternOptions kPatternOptions =
    QRegularExpression::UseUnicodePropertiesOption;

// One encoded word, "=?charset?B?text?=" or with Q: the leftmost one at or after `from`,
// exactly where the pattern =\?([^?]+)\?([bBqQ])\?([^?]*)\?= would find it. Each part ends
// at the next "?", so a start either matches in one way or not at all, and a failed
// start only looks as far as its third "?": the search stays linear.
struct EncodedWord
{
    qsizetype start = 0;
    qsizetype end = 0;
    QStringView charset;
    char16_t encoding = 0;
    QStringView encodedText;
};

std::optional<EncodedWord> findEncodedWord(QStringView text, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype start = text.indexOf(u'=', from); start >= 0; start = text.indexOf(u'=', start + 1)) {
        if (start + 1 >= n || text[start + 1] != u'?')
            continue;
        const qsizetype charsetEnd = text.indexOf(u'?', start + 2);
        if (charsetEnd < 0)
            return std::nullopt; // no "?" left for any later start either
        if (charsetEnd == start + 2 || charsetEnd + 2 >= n || text[charsetEnd + 2] != u'?')
            continue;
        const char16_t encoding = text[charsetEnd + 1].unicode();
        if (encoding != u'b' && encoding != u'B' && encoding != u'q' && encoding != u'Q')
            continue;
        const qsizetype textEnd = text.indexOf(u'?', charsetEnd + 3);
        if (textEnd < 0 || textEnd + 1 >= n || text[textEnd + 1] != u'=')
            continue;
        return EncodedWord{start, textEnd + 2, text.sliced(start + 2, charsetEnd - start - 2), encoding,
                           text.sliced(charsetEnd + 3, textEnd - charsetEnd - 3)};
    }
    return std::nullopt;
}

// Spaces, tabs and the line breaks of a folded header.
bool isLinearWhiteSpace(QStringView text)
{
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

const QRegularExpression &numericReferenceExpression()
{
    static const QRegularExpression expression = [] {
        QRegularExpression re(QStringLiteral(R"(&#(x[0-9A-Fa-f]+|[0-9]+);)"), kPatternOptions);
        re.optimize();
        return re;
    }();
    return expression;
}

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

// Standard base64 with no leniency: padded to a multiple of four, no white space, no
// characters outside the alphabet. Anything else gives nothing.
std::optional<QByteArray> strictBase64Decode(QStringView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (n > 0 && text[n - 1] == u'=')
        padding = (n > 1 && text[n - 2] == u'=') ? 2 : 1;
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        const int dataChars = last ? int(4 - padding) : 4;
        std::array<int, 4> v{0, 0, 0, 0};
        for (int k = 0; k < dataChars; ++k) {
            v[k] = base64Value(text[i + k].unicode());
            if (v[k] < 0)
                return std::nullopt;
        }
        const quint32 group = (quint32(v[0]) << 18) | (quint32(v[1]) << 12) | (quint32(v[2]) << 6) | quint32(v[3]);
        out.append(char(group >> 16));
        if (dataChars >= 3)
            out.append(char((group >> 8) & 0xFF));
        if (dataChars == 4)
            out.append(char(group & 0xFF));
    }
    return out;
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

// The value of the digits, or nothing when it does not fit in 32 bits.
std::optional<quint32> parseUInt32(QStringView digits, int base)
{
    quint64 value = 0;
    for (const QChar ch : digits) {
        const char16_t c = ch.unicode();
        const int d = c < 0x80 ? hexValue(char(c)) : -1;
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * quint64(base) + quint64(d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return quint32(value);
}

// Whether `first` is directly followed by `second` somewhere in `text`. Searching for the
// first character alone is much faster than a general substring search on short texts.
bool containsPair(QStringView text, char16_t first, char16_t second)
{
    for (qsizetype at = text.indexOf(QChar(first)); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QChar(first), at + 1)) {
        if (text[at + 1].unicode() == second)
            return true;
    }
    return false;
}

bool isMojibakeMarkerFree(const QString &text)
{
    const auto *chars = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        // U+00C3 Ã, U+00C2 Â, U+00E2 â, and "ðŸ" (U+00F0 U+0178).
        if (c == 0x00C3 || c == 0x00C2 || c == 0x00E2 || (c >= 0x0080 && c <= 0x009F))
            return false;
        if (c == 0x00F0 && i + 1 < n && chars[i + 1] == 0x0178)
            return false;
    }
    return true;
}

// Whether the character at `i` could start something a step changes.
bool isNormalizingCandidate(const char16_t *chars, qsizetype n, qsizetype i)
{
    const char16_t c = chars[i];
    if (c < 0x80)
        return c == u'&' || (c == u'=' && i + 1 < n && chars[i + 1] == u'?');
    return c <= 0x009F || c == 0x00C2 || c == 0x00C3 || c == 0x00E2 || c == 0x00F0 || (c >= 0xD800 && c <= 0xDFFF);
}

// Whether any step could change `text`: all of them need a surrogate, "=?", one of the
// mojibake markers or "&". One scan instead of one per step keeps ordinary text cheap;
// bodies are mostly plain ASCII without "&" or "=", so blocks of eight characters holding
// none of those (nor anything past ASCII) are passed over at once.
bool mayNeedNormalizing(QStringView text)
{
    const char16_t *chars = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i ampersand = _mm_set1_epi16(short(u'&'));
    const __m128i equals = _mm_set1_epi16(short(u'='));
    const __m128i pastAscii = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        const __m128i plain = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpeq_epi16(block, ampersand), _mm_cmpeq_epi16(block, equals)),
            _mm_cmpeq_epi16(_mm_and_si128(block, pastAscii), zero));
        if (_mm_movemask_epi8(plain) == 0xFFFF)
            continue;
        for (qsizetype j = i; j < i + 8; ++j) {
            if (isNormalizingCandidate(chars, n, j))
                return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (isNormalizingCandidate(chars, n, i))
            return true;
    }
    return false;
}

} // namespace

QString MailTextNormalizer::normalize(const QString &text)
{
    if (!mayNeedNormalizing(text))
        return text;
    // A text can carry unpaired surrogates (from JSON escapes, say); make them U+FFFD so
    // every step works on well-formed Unicode, as the regular expressions require.
    QString current = Charset::withoutLoneSurrogates(text);
    current = decodeMIMEEncodedWords(current);
    current = repairMojibake(current);
    current = decodeNumericEntities(current);
    return decodeHTMLEntities(current);
}

QString MailTextNormalizer::decodeMIMEEncodedWords(const QString &text)
{
    if (!containsPair(text, u'=', u'?'))
        return text;

    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype lastDecodedEnd = -1;
    for (std::optional<EncodedWord> word = findEncodedWord(text, 0); word;
         word = findEncodedWord(text, word->end)) {
        const QString charset = word->charset.toString();
        const char16_t encoding = word->encoding;
        const QStringView encodedText = word->encodedText;

        std::optional<QByteArray> bytes;
        if (encoding == u'b' || encoding == u'B')
            bytes = strictBase64Decode(encodedText);
        else
            bytes = quotedPrintableData(encodedText.toString());
        if (!bytes)
            continue;
        const std::optional<QString> decoded = decode(*bytes, charset);
        if (!decoded)
            continue;

        if (result.isNull())
            result.reserve(text.size());
        // White space between two encoded words only separates them (RFC 2047 6.2): a
        // name or subject split over several words reads as one text again.
        const QStringView gap = QStringView(text).sliced(copiedUpTo, word->start - copiedUpTo);
        if (!(copiedUpTo == lastDecodedEnd && isLinearWhiteSpace(gap)))
            result.append(gap);
        result.append(*decoded);
        copiedUpTo = word->end;
        lastDecodedEnd = word->end;
    }
    if (copiedUpTo == 0)
        return text;
    result.append(QStringView(text).sliced(copiedUpTo));
    return result;
}

QByteArray MailTextNormalizer::quotedPrintableData(const QString &text)
{
    const QByteArray input = text.toUtf8();
    QByteArray out;
    out.reserve(input.size());
    const qsizetype n = input.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = input[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < n && hexValue(input[i + 1]) >= 0 && hexValue(input[i + 2]) >= 0) {
            out.append(char((hexValue(input[i + 1]) << 4) | hexValue(input[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::optional<QString> MailTextNormalizer::decode(const QByteArray &data, const QString &charset)
{
    const QString name = charset.toLower();
    if (name == u"utf-8" || name == u"utf8")
        return Charset::decodeUTF8(data);
    if (name == u"iso-8859-1" || name == u"latin1" || name == u"latin-1")
        return Charset::decodeLatin1(data);
    if (name == u"windows-1252" || name == u"cp1252")
        return Charset::decodeWindows1252(data);
    // Eight-bit text labelled ASCII is common enough to read rather than refuse.
    if (name == u"us-ascii" || name == u"ascii") {
        if (std::optional<QString> utf8 = Charset::decodeUTF8(data))
            return utf8;
        return Charset::decodeWindows1252(data);
    }
    // Every other charset as bodies read it; one nobody converts keeps its word as written.
    return Charset::decode(data, charset);
}

bool MailTextNormalizer::looksLikeMojibake(const QString &text)
{
    return !isMojibakeMarkerFree(text);
}

QString MailTextNormalizer::repairMojibake(const QString &text)
{
    constexpr int kMaximumPasses = 3;
    QString current = text;
    for (int pass = 0; pass < kMaximumPasses; ++pass) {
        if (!looksLikeMojibake(current))
            return current;
        std::optional<QString> candidate;
        for (auto encode : {&Charset::encodeWindows1252, &Charset::encodeLatin1}) {
            const std::optional<QByteArray> bytes = encode(current);
            if (!bytes)
                continue;
            std::optional<QString> redecoded = Charset::decodeUTF8(*bytes);
            if (redecoded && *redecoded != current) {
                candidate = std::move(redecoded);
                break;
            }
        }
        if (!candidate)
            return current;
        current = std::move(*candidate);
    }
    return current;
}

QString MailTextNormalizer::decodeNumericEntities(const QString &text)
{
    const QRegularExpression &expression = numericReferenceExpression();
    if (!expression.isValid() || !containsPair(text, u'&', u'#'))
        return text;

    QString result;
    qsizetype copiedUpTo = 0;
    auto matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView reference = match.capturedView(1);
        const std::optional<quint32> value = reference.startsWith(u'x')
            ? parseUInt32(reference.sliced(1), 16)
            : parseUInt32(reference, 10);
        if (!value || (*value >= 0xD800 && *value <= 0xDFFF) || *value > 0x10FFFF)
            continue;

        if (result.isNull())
            result.reserve(text.size());
        result.append(QStringView(text).sliced(copiedUpTo, match.capturedStart() - copiedUpTo));
        const char32_t scalar = char32_t(*value);
        result.append(QStringView(QChar::fromUcs4(scalar)));
        copiedUpTo = match.capturedEnd();
    }
    if (copiedUpTo == 0)
        return text;
    result.append(QStringView(text).sliced(copiedUpTo));
    return result;
}

QString MailTextNormalizer::decodeHTMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    static constexpr std::array<std::pair<QStringView, QStringView>, 7> kReferences{{
        {u"&quot;", u"\""},
        {u"&apos;", u"'"},
        {u"&#39;", u"'"},
        {u"&lt;", u"<"},
        {u"&gt;", u">"},
        {u"&nbsp;", u" "},
        {u"&amp;", u"&"},
    }};
    // One pass instead of one replace per reference. References start with "&" and end
    // with ";", so two never overlap; only the last one's replacement holds an "&", and
    // replacing them one after the other never reads it again either: same result.
    const QStringView source(text);
    QString result;
    qsizetype copiedUpTo = 0;
    for (qsizetype at = source.indexOf(u'&'); at >= 0; at = source.indexOf(u'&', at + 1)) {
        const QStringView rest = source.sliced(at);
        for (const auto &[reference, replacement] : kReferences) {
            if (rest.size() < reference.size() || rest[1] != reference[1] || !rest.startsWith(reference))
                continue;
            if (result.isNull())
                result.reserve(text.size());
            result.append(source.sliced(copiedUpTo, at - copiedUpTo));
            result.append(replacement);
            copiedUpTo = at + reference.size();
            at = copiedUpTo - 1;
            break;
        }
    }
    if (copiedUpTo == 0)
        return text;
    result.append(source.sliced(copiedUpTo));
    return result;
}

} // namespace pelmar
