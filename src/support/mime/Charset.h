// Byte <-> text conversion: strict UTF-8, ISO Latin-1 and Windows-1252 for mail text repair
// (Qt's own codecs have no Windows-1252), and every other charset mail names through ICU.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace pelmar {

class Charset
{
public:
    Charset() = delete;

    // Refuses overlong forms, encoded surrogates, values above U+10FFFF and cut-off
    // sequences instead of papering over them with U+FFFD: callers use the refusal to
    // tell a wrong guess from a right one.
    static std::optional<QString> decodeUTF8(QByteArrayView bytes);

    // Every byte is a character, so these never fail.
    static QString decodeLatin1(QByteArrayView bytes);
    // The five bytes Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as
    // the C1 controls of the same value, as web browsers do, and encode back to them.
    static QString decodeWindows1252(QByteArrayView bytes);

    // Bytes in the charset a MIME label names (any name or alias ICU knows: "koi8-r",
    // "Shift_JIS", "ISO-2022-JP", "GB2312" …). Nothing when no converter answers to the
    // name, or when a UTF-8 label's bytes are not UTF-8; bytes the charset cannot read
    // become replacement characters. The one decoding bodies and headers share.
    static std::optional<QString> decode(QByteArrayView bytes, QStringView charsetName);

    // Encode without loss or fail: any character the set cannot hold (and any lone
    // surrogate) makes the whole conversion give nothing.
    static std::optional<QByteArray> encodeLatin1(QStringView text);
    static std::optional<QByteArray> encodeWindows1252(QStringView text);

    // Replaces each unpaired UTF-16 surrogate with U+FFFD; returns the text itself
    // (no copy) when it has none.
    static QString withoutLoneSurrogates(const QString &text);
};

} // namespace pelmar
