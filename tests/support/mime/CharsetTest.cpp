// Tests of the byte <-> text conversions: strict UTF-8 refusal, the Windows-1252 table
// in both directions, and lossless encoding that fails instead of substituting.
#include "support/mime/Charset.h"

#include <gtest/gtest.h>

using pelmar::Charset;
using namespace Qt::StringLiterals;

namespace {

TEST(CharsetUTF8, DecodesValidSequencesOfEveryLength)
{
    const QByteArray bytes = QByteArray("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x00Z", 12);
    const std::optional<QString> text = Charset::decodeUTF8(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QString::fromUtf16(u"A\u00E9\u20AC\U0001F600\0Z", 7));
    EXPECT_EQ(Charset::decodeUTF8(QByteArray()), QString());
    // The byte-order mark is kept as a character, not dropped.
    EXPECT_EQ(Charset::decodeUTF8("\xEF\xBB\xBFx"), u"\uFEFFx"_s);
}

TEST(CharsetUTF8, RefusesMalformedInput)
{
    const char *cases[] = {
        "\x80",             // stray continuation
        "\xC3",             // cut off
        "\xC3\x28",         // bad continuation
        "\xC0\x80",         // overlong NUL
        "\xC1\xBF",         // overlong
        "\xE0\x80\x80",     // overlong three-byte
        "\xED\xA0\x80",     // encoded surrogate
        "\xE2\x82",         // cut off
        "\xF0\x80\x80\x80", // overlong four-byte
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80", // never valid lead
        "\xFF",
        "ok\xE9",           // Latin-1 byte at the end
    };
    for (const char *c : cases)
        EXPECT_FALSE(Charset::decodeUTF8(QByteArray(c))) << QByteArray(c).toHex().constData();
}

TEST(CharsetWindows1252, EveryByteRoundTrips)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = Charset::decodeWindows1252(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x99], QChar(0x2122));
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    EXPECT_EQ(text[0x81], QChar(0x0081));
    EXPECT_EQ(text[0xE9], QChar(0x00E9));
    EXPECT_EQ(Charset::encodeWindows1252(text), all);
}

TEST(CharsetWindows1252, CannotHoldMostC1ControlsOrOtherScripts)
{
    EXPECT_FALSE(Charset::encodeWindows1252(u"\u0080"_s)); // its byte 0x80 is the euro sign
    EXPECT_FALSE(Charset::encodeWindows1252(u"\u0099"_s));
    EXPECT_FALSE(Charset::encodeWindows1252(u"a\u0416"_s));
    EXPECT_FALSE(Charset::encodeWindows1252(u"\U0001F600"_s));
    EXPECT_EQ(Charset::encodeWindows1252(u"\u201Cx\u201D"_s), QByteArray("\x93x\x94"));
}

TEST(CharsetLatin1, EncodesOnlyTheFirst256Characters)
{
    EXPECT_EQ(Charset::encodeLatin1(u"\u0080\u00FFa"_s), QByteArray("\x80\xFF" "a"));
    EXPECT_FALSE(Charset::encodeLatin1(u"\u20AC"_s));
    EXPECT_EQ(Charset::decodeLatin1("\x80\xE9"), u"\u0080\u00E9"_s);
}

TEST(CharsetSurrogates, OnlyUnpairedOnesAreReplaced)
{
    const QString paired = u"a\U0001F600b"_s;
    EXPECT_EQ(Charset::withoutLoneSurrogates(paired), paired);
    EXPECT_EQ(Charset::withoutLoneSurrogates(QString::fromUtf16(u"\xDC00" "a\xD83D\xDE00\xD800")),
              u"\uFFFDa\U0001F600\uFFFD"_s);
    EXPECT_EQ(Charset::withoutLoneSurrogates(QString::fromUtf16(u"\xDE00\xD83D")), u"\uFFFD\uFFFD"_s);
}

} // namespace
