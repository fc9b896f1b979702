// Tests of the received-text normaliser: encoded words, mojibake repair and character
// references, one table of cases through the public entry.
#include "support/mime/MailTextNormalizer.h"

#include <gtest/gtest.h>

using pelmar::MailTextNormalizer;
using namespace Qt::StringLiterals;

namespace {

// One table row: a text as received and the exact text that normalize must return. For the rows
// whose names end in "stays" or "unchanged" both strings are equal, since input that can't be
// decoded has to come through untouched rather than be dropped or half converted.
struct NormalizeCase
{
    // Used as the generated test's name suffix, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char *name;
    QString input;
    QString expected;
};

// Keeps GoogleTest's own output to the row name; the failing strings are printed by the comparison
// itself.
void PrintTo(const NormalizeCase &c, std::ostream *os) { *os << c.name; }

// UTF-8 bytes of `text` read back as Windows-1252 (the usual damage).
QString damagedThroughWindows1252(const QString &text)
{
    // Indexed by byte minus 0x80, for the range 0x80 to 0x9F where Windows-1252 differs from
    // Latin-1. The five bytes that Windows-1252 leaves unassigned (81, 8D, 8F, 90, 9D) map to the
    // control character of the same number. That keeps the damage reversible: "Á" is C3 81 in
    // UTF-8 and becomes U+00C3 U+0081, which still holds both bytes.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    for (const char b : text.toUtf8()) {
        // char may be signed. Without this cast a byte such as 0xC3 would be negative, miss the
        // range test below and widen to U+FFC3 instead of U+00C3.
        const auto u = static_cast<unsigned char>(b);
        // Each byte becomes exactly one UTF-16 unit. The quote U+2019 is E2 80 99 in UTF-8: E2 is
        // outside the table and stays U+00E2, 80 gives high[0], U+20AC, and 99 gives high[25],
        // U+2122.
        out.append(QChar(u >= 0x80 && u <= 0x9F ? high[u - 0x80] : char16_t(u)));
    }
    return out;
}

// Latin-1 maps each byte to the code point of the same number, so bytes 80 to 9F become C1
// controls instead of printable signs. The quote U+2019 turns into U+00E2 U+0080 U+0099 here, a
// different input from the Windows-1252 one that must be repaired to the same text.
QString damagedThroughLatin1(const QString &text) { return QString::fromLatin1(text.toUtf8()); }

class MailTextNormalizerTable : public ::testing::TestWithParam<NormalizeCase>
{};

TEST_P(MailTextNormalizerTable, Normalizes)
{
    const NormalizeCase &c = GetParam();
    // Only the public entry is called, so each row runs through all the steps together, and a row
    // for one step also shows that the others leave its text alone.
    EXPECT_EQ(MailTextNormalizer::normalize(c.input), c.expected) << c.name;
}

// One letter with several spellings in the table: byte E9 in Latin-1, C3 A9 in UTF-8, number 233
// in a reference. Each round of damagedThroughWindows1252 doubles its length, from 1 to 2, 4 and 8
// characters. The repair undoes at most three rounds, so after four rounds the expected text is
// this letter damaged once, not the letter itself.
const QString kEAcute = QStringLiteral("\u00E9");

// The rows also fix the order of the steps. Encoded words come before the repair: "=C3=A9"
// labelled iso-8859-1 first decodes to two characters and is then repaired to "é". Numeric
// references come before named ones, so "&#38;lt;" becomes "&lt;" and then "<". "&amp;" comes
// last, so "&amp;lt;" stops at "&lt;". Each encoded word is decoded alone, and white space is
// dropped only between two words that both decode. The row zero_is_a_scalar passes the length 3
// because its expected text contains a NUL, where fromUtf16 would otherwise stop.
INSTANTIATE_TEST_SUITE_P(
    MailTextNormalizerCases, MailTextNormalizerTable,
    ::testing::Values(
        // Encoded words
        NormalizeCase{"q_latin1", u"=?ISO-8859-1?Q?Caf=E9_au_lait?="_s, u"Caf\u00E9 au lait"_s},
        NormalizeCase{"b_utf8", u"=?utf-8?b?w6k=?="_s, kEAcute},
        NormalizeCase{"invalid_base64_stays", u"=?UTF-8?B?not*base64?="_s, u"=?UTF-8?B?not*base64?="_s},
        NormalizeCase{"unpadded_base64_stays", u"=?uTf-8?B?SGVsbG8?="_s, u"=?uTf-8?B?SGVsbG8?="_s},
        NormalizeCase{"base64_with_space_stays", u"=?utf-8?B?SGVs bG8=?="_s, u"=?utf-8?B?SGVs bG8=?="_s},
        NormalizeCase{"invalid_utf8_in_utf8_word_stays", u"=?utf-8?q?=E9?="_s, u"=?utf-8?q?=E9?="_s},
        // White space between two encoded words separates them and is no part of the text;
        // a space encoded inside a word, or between a word and plain text, stays.
        NormalizeCase{"space_between_words_dropped", u"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?="_s, u"HelloWorld"_s},
        NormalizeCase{"folded_line_between_words_dropped", u"=?utf-8?q?Gr=C3=BC?=\r\n\t =?utf-8?q?=C3=9Fe?="_s,
                      u"Gr\u00FC\u00DFe"_s},
        NormalizeCase{"space_inside_word_kept", u"=?utf-8?q?Hello_?= =?utf-8?q?World?= =?utf-8?B?IGFnYWlu?="_s,
                      u"Hello World again"_s},
        NormalizeCase{"space_next_to_plain_text_kept", u"Re: =?utf-8?q?a?= =?utf-8?q?b?= now"_s, u"Re: ab now"_s},
        NormalizeCase{"text_between_words_kept", u"=?utf-8?q?a?= - =?utf-8?q?b?="_s, u"a - b"_s},
        NormalizeCase{"space_next_to_undecodable_word_kept", u"=?utf-8?q?a?= =?utf-8?B?bad*?= =?utf-8?q?b?="_s,
                      u"a =?utf-8?B?bad*?= b"_s},
        // A Japanese subject as mailers split it, one word per few characters.
        NormalizeCase{"japanese_subject_split",
                      u"=?ISO-2022-JP?B?GyRCMnE1RBsoQg==?= =?ISO-2022-JP?B?GyRCJE43bxsoQg==?="_s, u"会議の件"_s},
        NormalizeCase{"adjacent_words_not_joined",
                      // One UTF-8 character split over two words: each half alone is invalid.
                      u"=?utf-8?q?=C3?==?utf-8?q?=A9?="_s, u"=?utf-8?q?=C3?==?utf-8?q?=A9?="_s},
        // Other charsets read as bodies are; one no converter knows keeps its word.
        NormalizeCase{"koi8r", u"=?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?="_s, u"Встреча в пятницу"_s},
        NormalizeCase{"shift_jis", u"=?shift_jis?B?jpGXv5GXlXSCzIKokm2C54K5?="_s, u"資料送付のお知らせ"_s},
        NormalizeCase{"iso2022jp", u"Re: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?="_s, u"Re: 会議の件"_s},
        NormalizeCase{"gb2312", u"=?gb2312?B?u+HS6c2o1qo=?="_s, u"会议通知"_s},
        NormalizeCase{"big5", u"=?big5?b?t3zEsw==?="_s, u"會議"_s},
        NormalizeCase{"euc_kr_q", u"=?EUC-KR?Q?=C8=B8=C0=C7?="_s, u"회의"_s},
        NormalizeCase{"koi8r_display_name", u"=?KOI8-R?B?6dfBziDwxdTSz9c=?= <ivan@example.ru>"_s,
                      u"Иван Петров <ivan@example.ru>"_s},
        NormalizeCase{"unknown_charset_stays", u"=?x-unknown?Q?=93=E9t=E9=94?="_s, u"=?x-unknown?Q?=93=E9t=E9=94?="_s},
        NormalizeCase{"charset_with_converter_options_stays", u"=?utf-8,swaplfnl?Q?abc?="_s,
                      u"=?utf-8,swaplfnl?Q?abc?="_s},
        NormalizeCase{"charset_path_stays", u"=?../../tmp/x?Q?abc?="_s, u"=?../../tmp/x?Q?abc?="_s},
        NormalizeCase{"rfc2231_language_ignored", u"=?koi8-r*ru?B?99PU0sXewSDXINDR1M7Jw9U=?="_s,
                      u"Встреча в пятницу"_s},
        // UTF-7 can spell a lone surrogate ("+2ld" is U+DA57, then two stray bits): each reads
        // as U+FFFD.
        NormalizeCase{"utf7_lone_surrogate", u"=?UTF-7?B?V29keisybGQ=?="_s, u"Wodz\uFFFD\uFFFD"_s},
        NormalizeCase{"ascii_label_with_utf8_bytes", u"=?us-ascii?Q?=C3=A9?="_s, kEAcute},
        NormalizeCase{"windows1252_charset", u"=?CP1252?Q?=80_5?="_s, u"\u20AC 5"_s},
        NormalizeCase{"empty_encoded_text", u"a=?utf-8?q?\?=b"_s, u"ab"_s},
        NormalizeCase{"q_equals_without_hex_kept", u"=?utf-8?q?a=3Db=ZZ=4?="_s, u"a=b=ZZ=4"_s},
        NormalizeCase{"q_lower_case_hex", u"=?utf-8?q?=c3=a9?="_s, kEAcute},
        NormalizeCase{"q_raw_utf8_text_copied", u"=?utf-8?q?\u00E9t\u00E9?="_s, u"\u00E9t\u00E9"_s},
        NormalizeCase{"encoding_letter_must_be_b_or_q", u"=?utf-8?x?abc?="_s, u"=?utf-8?x?abc?="_s},
        NormalizeCase{"empty_charset_is_no_word", u"=??q?abc?="_s, u"=??q?abc?="_s},
        NormalizeCase{"word_inside_text", u"Re: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from Bob"_s,
                      u"Re: Gr\u00FC\u00DFe from Bob"_s},
        // Mojibake repair
        NormalizeCase{"accents_without_marker_unchanged", u"Cr\u00E8me br\u00FBl\u00E9e, na\u00EFve"_s,
                      u"Cr\u00E8me br\u00FBl\u00E9e, na\u00EFve"_s},
        NormalizeCase{"one_pass", u"Caf\u00C3\u00A9"_s, u"Caf\u00E9"_s},
        NormalizeCase{"two_passes", damagedThroughWindows1252(damagedThroughWindows1252(kEAcute)), kEAcute},
        NormalizeCase{"three_passes",
                      damagedThroughWindows1252(damagedThroughWindows1252(damagedThroughWindows1252(u"na\u00EFve"_s))),
                      u"na\u00EFve"_s},
        NormalizeCase{"pass_limit_is_three",
                      damagedThroughWindows1252(damagedThroughWindows1252(damagedThroughWindows1252(
                          damagedThroughWindows1252(kEAcute)))),
                      damagedThroughWindows1252(kEAcute)},
        NormalizeCase{"portuguese_capitals_stay", u"JO\u00C3O \u00C2NGELO"_s, u"JO\u00C3O \u00C2NGELO"_s},
        NormalizeCase{"quote_through_latin1", damagedThroughLatin1(u"it\u2019s"_s), u"it\u2019s"_s},
        NormalizeCase{"quote_through_1252", damagedThroughWindows1252(u"it\u2019s"_s), u"it\u2019s"_s},
        NormalizeCase{"emoji_marker", damagedThroughWindows1252(u"Hi \U0001F600"_s), u"Hi \U0001F600"_s},
        NormalizeCase{"c1_control_from_unassigned_byte", damagedThroughWindows1252(u"\u00C1lvaro"_s),
                      u"\u00C1lvaro"_s},
        NormalizeCase{"encoded_word_then_repair", u"=?iso-8859-1?q?Caf=C3=A9?="_s, u"Caf\u00E9"_s},
        NormalizeCase{"lone_c1_control_without_valid_redecoding", u"a\u0085b"_s, u"a\u0085b"_s},
        // Numeric references
        NormalizeCase{"decimal", u"&#233;"_s, kEAcute},
        NormalizeCase{"hex", u"&#xE9;&#xe9;"_s, kEAcute + kEAcute},
        NormalizeCase{"capital_x_stays", u"&#XE9;"_s, u"&#XE9;"_s},
        NormalizeCase{"surrogate_stays", u"&#xD800;&#57343;"_s, u"&#xD800;&#57343;"_s},
        NormalizeCase{"above_unicode_stays", u"&#x110000;"_s, u"&#x110000;"_s},
        NormalizeCase{"above_32_bits_stays", u"&#4294967296;&#x100000000;"_s, u"&#4294967296;&#x100000000;"_s},
        NormalizeCase{"leading_zeros", u"&#0000000000000065;"_s, u"A"_s},
        NormalizeCase{"astral", u"&#128512;"_s, u"\U0001F600"_s},
        NormalizeCase{"zero_is_a_scalar", u"a&#0;b"_s, QString::fromUtf16(u"a\0b", 3)},
        NormalizeCase{"missing_semicolon_stays", u"&#65 &#x;"_s, u"&#65 &#x;"_s},
        // Named references
        NormalizeCase{"named_all", u"&quot;&apos;&#39;&lt;&gt;&nbsp;&amp;"_s, u"\"''<> &"_s},
        NormalizeCase{"nbsp_is_plain_space", u"a&nbsp;b"_s, u"a b"_s},
        NormalizeCase{"amp_last_decodes_once", u"&amp;lt;"_s, u"&lt;"_s},
        NormalizeCase{"named_is_case_sensitive", u"&LT;&Amp;"_s, u"&LT;&Amp;"_s},
        NormalizeCase{"numeric_ampersand_forms_named", u"&#38;lt;"_s, u"<"_s},
        // Unchanged texts
        NormalizeCase{"empty", QString(), QString()},
        NormalizeCase{"plain_header_unchanged", u"Re: Q3 plan =? draft (v2) & notes <a@b.c> 100% ?="_s,
                      u"Re: Q3 plan =? draft (v2) & notes <a@b.c> 100% ?="_s},
        NormalizeCase{"lone_surrogate_replaced", QString::fromUtf16(u"x=?utf-8?q?=C3=A9?=\xD800"), u"x\u00E9\uFFFD"_s}),
    [](const ::testing::TestParamInfo<NormalizeCase> &info) { return std::string(info.param.name); });

// Each round adds 23 UTF-16 units of input and 2 of output, which makes 920,000 units in and
// 80,000 out. No time limit is checked, so a return to quadratic work would show as a much longer
// run, while the comparison catches matches that are lost or put in the wrong order.
TEST(MailTextNormalizerLarge, ManyMatchesStayLinear)
{
    // Tens of thousands of words and references in one text: the result is built in one
    // pass, so this returns at once rather than after quadratic copying.
    QString input;
    QString expected;
    for (int i = 0; i < 40000; ++i) {
        // A word and a reference alternate, so both kinds of replacement get 40,000 matches, and
        // no two words stand next to each other where the rule for white space between words could
        // apply.
        input += u"=?utf-8?q?=C3=A9?=&#65;"_s;
        expected += u"\u00E9A"_s;
    }
    // The results are compared once, as whole strings, after the loop; a comparison in each round
    // would itself make the test quadratic.
    EXPECT_EQ(MailTextNormalizer::normalize(input), expected);
}

} // namespace
