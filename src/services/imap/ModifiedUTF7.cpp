// Folder names as IMAP servers send them (RFC 3501's modified UTF-7) turned into the
// text a person reads, so that localised folder names can be recognised.
#include "services/imap/ModifiedUTF7.h"

#include <QByteArrayView>

namespace pelmar {

namespace {

// Base64 with "," in place of "/".
constexpr QByteArrayView kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The 0x80 test comes before the cast to char, which would otherwise fold wide characters onto the
// alphabet: U+0141 would become 0x41 and pass as "A". -1 stands for a character outside the
// alphabet.
int sextet(char16_t c) { return c < 0x80 ? int(kAlphabet.indexOf(char(c))) : -1; }

} // namespace

std::optional<QString> decodeModifiedUTF7(const QString &name)
{
    QString out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        if (c != u'&') {
            out.append(QChar(c));
            continue;
        }
        // Steps past the "&". A name that ends here leaves i equal to n, which the open-shift
        // check below turns into a refusal.
        ++i;
        if (i < n && name[i] == u'-') {
            out.append(u'&');
            continue;
        }
        quint32 bits = 0;
        int bitCount = 0;
        QString shifted;
        for (; i < n && name[i] != u'-'; ++i) {
            const int value = sextet(name[i].unicode());
            if (value < 0)
                return std::nullopt;
            // At most 15 bits wait here before six more arrive, so 32 bits suffice, and used bits
            // simply move off the top. "&AOk-" gives 0, 14, 36: 18 bits worth 932, whose top 16
            // are 233 (U+00E9), with two zero bits left as padding.
            bits = (bits << 6) | quint32(value);
            bitCount += 6;
            if (bitCount >= 16) {
                bitCount -= 16;
                shifted.append(QChar(char16_t((bits >> bitCount) & 0xFFFF)));
            }
        }
        // An open shift, a shift of nothing, or more than padding left over is not the
        // encoding; printable ASCII must never have been shifted.
        if (i >= n || shifted.isEmpty() || bitCount >= 6 || (bits & ((1u << bitCount) - 1)) != 0)
            return std::nullopt;
        for (const QChar unit : std::as_const(shifted)) {
            if (unit.unicode() >= 0x20 && unit.unicode() <= 0x7e)
                return std::nullopt;
        }
        // Each shift must hold whole surrogate pairs, so a pair split over two shifts is refused.
        for (qsizetype k = 0; k < shifted.size(); ++k) {
            const QChar unit = shifted[k];
            if (unit.isHighSurrogate()) {
                if (k + 1 >= shifted.size() || !shifted[k + 1].isLowSurrogate())
                    return std::nullopt;
                ++k;
            } else if (unit.isLowSurrogate()) {
                return std::nullopt;
            }
        }
        out.append(shifted);
    }
    return out;
}

QString encodeModifiedUTF7(const QString &name)
{
    QString out;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = name[i].unicode();
        if (c >= 0x20 && c <= 0x7e) {
            out.append(c == u'&' ? QStringLiteral("&-") : QString(QChar(c)));
            ++i;
            continue;
        }
        out.append(u'&');
        quint32 bits = 0;
        int bitCount = 0;
        // A whole run of characters outside printable ASCII shares one shift.
        for (; i < n && (name[i].unicode() < 0x20 || name[i].unicode() > 0x7e); ++i) {
            bits = (bits << 16) | name[i].unicode();
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(QLatin1Char(kAlphabet[(bits >> bitCount) & 0x3F]));
            }
        }
        // Fills the last sextet with zero bits: U+00E9 gives "A", "O", then its last four bits
        // 1001 become 100100, "k". Three units fill eight sextets exactly; an extra one there
        // would be refused by the decoder.
        if (bitCount > 0)
            out.append(QLatin1Char(kAlphabet[(bits << (6 - bitCount)) & 0x3F]));
        out.append(u'-');
    }
    return out;
}

} // namespace pelmar
