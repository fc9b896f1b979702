// Byte <-> text conversion for strict UTF-8, ISO Latin-1 and Windows-1252.
// Hand-written because these run over every header a provider hands us.
#include "support/mime/Charset.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>

namespace pelmar {

namespace {

// Windows-1252 bytes 0x80-0x9F; the unassigned ones map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Returns the byte for a character above U+00FF, or -1.
int windows1252ByteForSpecial(char16_t c)
{
    // The inverse of kWindows1252High, so a change to one needs the same change in the other:
    // index 0 there gives 0x20AC, and 0x20AC here gives 0x80. The five unassigned values are left
    // out on purpose; encodeWindows1252 writes those itself before it asks here.
    switch (c) {
    case 0x20AC: return 0x80;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x017D: return 0x8E;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return -1;
    }
}

// True for 0x80 to 0xBF, the bytes whose top two bits are 10: 0xA9 & 0xC0 is 0x80, while 0xC3 &
// 0xC0 is 0xC0. The other six bits are payload, hence the & 0x3F in decodeUTF8.
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The name as ICU gets it: a MIME label's characters only. ICU reads more than names
// (a "," starts converter options, a path separator a converter file), and the label
// comes from whoever wrote the message.
std::optional<QByteArray> converterName(QStringView label)
{
    QStringView name = label.trimmed();
    // "utf-8*en" becomes "utf-8". A label that begins with the star is left empty and refused by
    // the next check.
    if (const qsizetype language = name.indexOf(u'*'); language >= 0) // RFC 2231 "charset*lang"
        name = name.first(language);
    if (name.isEmpty() || name.size() > 64)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                             || u == u'-' || u == u'_' || u == u'.' || u == u':' || u == u'+';
        // One character outside the set refuses the whole label; dropping it instead could turn
        // the label into the name of a different charset.
        if (!allowed)
            return std::nullopt;
        // The narrowing loses nothing, since each allowed character is ASCII.
        bytes.append(char(u));
    }
    return bytes;
}

struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

} // namespace

std::optional<QString> Charset::decode(QByteArrayView bytes, QStringView charsetName)
{
    const std::optional<QByteArray> name = converterName(charsetName);
    if (!name)
        return std::nullopt;
    // Lower case serves the comparisons only; the ICU path below gets the name as the label
    // spelled it.
    const QByteArray lower = name->toLower();
    if (lower == "utf-8" || lower == "utf8")
        return decodeUTF8(bytes);
    // Kept apart from Windows-1252 because the two differ in 0x80 to 0x9F: byte 0x93 is the
    // control U+0093 here and the quotation mark U+201C there.
    if (lower == "iso-8859-1" || lower == "latin1" || lower == "latin-1")
        return decodeLatin1(bytes);
    if (lower == "windows-1252" || lower == "cp1252")
        return decodeWindows1252(bytes);

    UErrorCode status = U_ZERO_ERROR;
    // Owned from here on, so each early return below still closes the converter.
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name->constData(), &status));
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    // Tested after the converter is opened, so an unknown charset name gives nothing even when
    // there are no bytes to decode.
    if (bytes.isEmpty())
        return QString(QLatin1String(""));
    // Measured first: a stateful or multi-unit charset can give more UTF-16 units than
    // it had bytes.
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), int32_t(bytes.size()), &status);
    // With no room to write, overflow is the expected answer and the length is still valid. ICU
    // counts overflow as a failure code, so it has to be let through by name.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    QString out(length, Qt::Uninitialized);
    // The overflow from measuring must be cleared, because ICU functions do nothing when handed a
    // status that already holds a failure.
    status = U_ZERO_ERROR;
    // Both passes have to start from the same shift state, or the second could yield a different
    // length from the one measured.
    ucnv_reset(converter.get());
    // The capacity leaves no room for a terminator. ICU reports that as a warning, which U_FAILURE
    // does not count, and QString keeps its own terminator.
    const int32_t written = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(out.data()), length,
                                          bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(written);
    // Converters hand back UTF-16 as the bytes spelled it: UTF-7 and its kin can spell a
    // lone surrogate, which nothing downstream may see.
    return withoutLoneSurrogates(out);
}

std::optional<QString> Charset::decodeUTF8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    QString out(n, Qt::Uninitialized); // UTF-16 never needs more units than UTF-8 has bytes
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    qsizetype o = 0;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            dst[o++] = b0;
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only spell values below 0x80, which take one
        // byte. C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            // The bounds test comes first, so a sequence cut off at the end is refused without
            // reading past the buffer.
            if (i + 1 >= n || !isContinuation(p[i + 1]))
                return std::nullopt;
            dst[o++] = char16_t(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (i + 2 >= n || !isContinuation(p[i + 1]) || !isContinuation(p[i + 2]))
                return std::nullopt;
            // E0 needs A0.. (else overlong); ED allows only ..9F (else a surrogate).
            if ((b0 == 0xE0 && p[i + 1] < 0xA0) || (b0 == 0xED && p[i + 1] > 0x9F))
                return std::nullopt;
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
            dst[o++] = char16_t(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (i + 3 >= n || !isContinuation(p[i + 1]) || !isContinuation(p[i + 2])
                || !isContinuation(p[i + 3]))
                return std::nullopt;
            // F0 needs 90.. (else overlong); F4 allows only ..8F (else above U+10FFFF).
            if ((b0 == 0xF0 && p[i + 1] < 0x90) || (b0 == 0xF4 && p[i + 1] > 0x8F))
                return std::nullopt;
            // F0 9F 98 80 gives 0x1F000 | 0x600 = U+1F600, stored as the pair D83D DE00: four
            // bytes in, two units out.
            const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12)
                | (char32_t(p[i + 2] & 0x3F) << 6) | char32_t(p[i + 3] & 0x3F);
            dst[o++] = QChar::highSurrogate(cp);
            dst[o++] = QChar::lowSurrogate(cp);
            i += 4;
            continue;
        }
        return std::nullopt; // stray continuation byte, C0, C1 or F5..FF
    }
    // Multi-byte sequences leave unused, uninitialized units at the end, which must not reach the
    // caller.
    out.truncate(o);
    return out;
}

QString Charset::decodeLatin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

QString Charset::decodeWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = p[i];
        // Byte 0x93 reads index 0x13, which is U+201C. Bytes outside the table's range equal their
        // code point.
        dst[i] = (b >= 0x80 && b <= 0x9F) ? kWindows1252High[b - 0x80] : char16_t(b);
    }
    return out;
}

std::optional<QByteArray> Charset::encodeLatin1(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *dst = out.data();
    const auto *src = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // This also refuses surrogates, paired or not, since they all lie above 0xFF.
        if (src[i] > 0xFF)
            return std::nullopt;
        dst[i] = char(src[i]);
    }
    return out;
}

std::optional<QByteArray> Charset::encodeWindows1252(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *dst = out.data();
    const auto *src = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = src[i];
        // U+0080 to U+009F cannot be copied straight through: byte 0x80 would read back as U+20AC.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            dst[i] = char(c);
        } else if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
            dst[i] = char(c);
        } else {
            const int b = windows1252ByteForSpecial(c);
            // Reached by the remaining C1 controls, such as U+0085, as well as by characters the
            // set lacks.
            if (b < 0)
                return std::nullopt;
            dst[i] = char(b);
        }
    }
    return out;
}

QString Charset::withoutLoneSurrogates(const QString &text)
{
    const auto *src = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    // Judges a unit by its neighbour: a high surrogate needs a low one after it, a low one needs a
    // high one before it. In D83D DE00 DE00 only the last is lone.
    auto loneAt = [&](qsizetype i) {
        const char16_t c = src[i];
        if (QChar::isHighSurrogate(c))
            return !(i + 1 < n && QChar::isLowSurrogate(src[i + 1]));
        if (QChar::isLowSurrogate(c))
            return !(i > 0 && QChar::isHighSurrogate(src[i - 1]));
        return false;
    };
    qsizetype first = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (QChar::isSurrogate(src[i]) && loneAt(i)) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return text;
    QString out = text;
    // data() detaches the copy, so the writes leave the caller's text alone and src keeps reading
    // the original units.
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    // Units before the first lone one are already known to be good. Replacement is one unit for
    // one, so length and positions stay the same.
    for (qsizetype i = first; i < n; ++i) {
        if (QChar::isSurrogate(src[i]) && loneAt(i))
            dst[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace pelmar
