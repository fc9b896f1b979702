// Tests of the RTF writer and reader: a round trip keeps every attribute the composer can
// hold, an independent reader (unrtf) sees the same, and RTF of other programs is read.
#include "support/richtext/RtfReader.h"
#include "support/richtext/RtfWriter.h"

#include "support/richtext/RichTextAttributes.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using pelmar::RtfReader;
using pelmar::RtfWriter;
using namespace Qt::StringLiterals;

namespace {

// What one character carries, as far as the composer's text goes.
struct CharacterStyle
{
    QChar character;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // 0 stands for a run that sets no size of its own.
    double pointSize = 0;
    // 0 stands for no colour set. It cannot be mistaken for black, since QColor::rgb() returns
    // opaque values and black is 0xFF000000.
    QRgb color = 0;
    QString href;

    // Compares member by member, so a field added above takes part in the round-trip checks
    // without further work.
    friend bool operator==(const CharacterStyle &, const CharacterStyle &) = default;
};

// GoogleTest finds this by argument lookup and uses it to show differing lists readably. The
// stream goes back to decimal after the colour, or later numbers would print in hexadecimal.
void PrintTo(const CharacterStyle &s, std::ostream *os)
{
    *os << "'" << QString(s.character).toStdString() << "' b" << s.bold << " i" << s.italic << " u" << s.underline
        << " s" << s.strike << " pt" << s.pointSize << " c" << std::hex << s.color << std::dec << " href "
        << s.href.toStdString();
}

// Flattens a document to one entry for each UTF-16 unit, so two documents compare equal even if
// their text is divided into fragments differently. An emoji takes two entries. Paragraph formats
// are not recorded.
QList<CharacterStyle> stylesOf(const QTextDocument &doc)
{
    QList<CharacterStyle> styles;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // The break is entered before each block but the first, so three blocks give two line
        // feeds. It carries no style, which keeps the format of the break itself out of the
        // comparison.
        if (block != doc.begin())
            styles.append(CharacterStyle{QChar(u'\n'), false, false, false, false, 0, 0, {}});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            for (const QChar c : fragment.text()) {
                styles.append({c, f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::Bold,
                               f.fontItalic(), f.fontUnderline(), f.fontStrikeOut(), f.fontPointSize(),
                               f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().rgb() : 0,
                               f.isAnchor() ? f.anchorHref() : QString()});
            }
        }
    }
    return styles;
}

class Builder
{
public:
    Builder() : m_cursor(&m_doc) {}

    // The format is always passed on, so a run without one starts plain instead of taking over the
    // formatting of the run before it.
    Builder &text(const QString &t, const QTextCharFormat &f = {})
    {
        m_cursor.insertText(t, f);
        return *this;
    }
    Builder &paragraph()
    {
        // Explicit empty formats, because insertBlock() without arguments would carry the current
        // ones into the new paragraph.
        m_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        return *this;
    }
    QTextDocument &doc() { return m_doc; }

private:
    // Must stay declared before the cursor: members are built in this order, and the cursor's
    // constructor needs a finished document.
    QTextDocument m_doc;
    QTextCursor m_cursor;
};

QTextCharFormat bold()
{
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    return f;
}

// Takes the setter of an on/off attribute as a member pointer, so italic, underline and strike-out
// share one helper.
QTextCharFormat with(void (QTextCharFormat::*set)(bool))
{
    QTextCharFormat f;
    (f.*set)(true);
    return f;
}

QTextCharFormat sized(double points)
{
    QTextCharFormat f;
    f.setFontPointSize(points);
    return f;
}

QTextCharFormat colored(QRgb rgb)
{
    QTextCharFormat f;
    f.setForeground(QColor::fromRgb(rgb));
    return f;
}

// Every attribute of the composer's text, in one document.
void fillComposerDocument(Builder &b)
{
    QTextCharFormat everything = bold();
    everything.setFontItalic(true);
    everything.setFontUnderline(true);
    everything.setFontStrikeOut(true);
    // RTF counts font sizes in half points, so 9.5 is the whole number 19 there and survives the
    // round trip exactly.
    everything.setFontPointSize(9.5);
    everything.setForeground(QColor(0x33, 0x66, 0x99));

    // Makes four paragraphs, the second of them empty. The third holds what RTF must escape or
    // encode: characters outside ASCII, a surrogate pair, braces, a backslash, a tab and a line
    // separator. The links have characters such as & and % in their addresses, which must come
    // through unchanged.
    b.text(u"plain "_s)
        .text(u"bold"_s, bold())
        .text(u" "_s)
        .text(u"italic"_s, with(&QTextCharFormat::setFontItalic))
        .text(u"under"_s, with(&QTextCharFormat::setFontUnderline))
        .text(u"struck"_s, with(&QTextCharFormat::setFontStrikeOut))
        .text(u"big"_s, sized(18))
        .text(u"red"_s, colored(0xFFCC0000))
        .text(u"all"_s, everything)
        .paragraph()
        .paragraph()
        .text(u"Gr\u00FC\u00DFe \u2014 \u65E5\u672C\u8A9E \U0001F600 {braces} back\\slash\ttab\u2028line"_s)
        .paragraph()
        .text(u"see "_s)
        .text(u"the site"_s, pelmar::RichTextAttributes::linkStyling(u"https://example.com/a?b=1&c=%22"_s))
        .text(u" and "_s)
        .text(u"mail"_s, pelmar::RichTextAttributes::linkStyling(u"mailto:a@b.example"_s))
        .text(u"."_s);
}

TEST(RtfRoundTrip, KeepsEveryComposerAttribute)
{
    Builder b;
    fillComposerDocument(b);
    const QByteArray rtf = RtfWriter::write(b.doc());
    for (const char byte : rtf)
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "RTF stays 7-bit";
    const auto read = RtfReader::read(rtf);
    EXPECT_EQ(stylesOf(*read), stylesOf(b.doc())) << rtf.toStdString();
    // And once more: what the reader produced writes the same RTF.
    EXPECT_EQ(RtfWriter::write(*read), rtf);
}

TEST(RtfRoundTrip, EmptyAndSingleEmptyParagraphs)
{
    QTextDocument empty;
    EXPECT_TRUE(RtfReader::read(RtfWriter::write(empty))->isEmpty());
    Builder b;
    // A new document already has one empty block, so two more make three.
    b.paragraph().paragraph();
    EXPECT_EQ(RtfReader::read(RtfWriter::write(b.doc()))->blockCount(), 3);
}

TEST(RtfIndependentReader, UnrtfSeesTheSameText)
{
    const QString unrtf = QStandardPaths::findExecutable(u"unrtf"_s);
    ASSERT_FALSE(unrtf.isEmpty()) << "unrtf is installed by scripts/setup";
    Builder b;
    fillComposerDocument(b);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(RtfWriter::write(b.doc()));
    // Closing flushes the text to disk before the other program opens it. The file itself stays
    // until the object is destroyed.
    file.close();

    QProcess process;
    process.start(unrtf, {u"--html"_s, file.fileName()});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString html = QString::fromUtf8(process.readAllStandardOutput());

    // unrtf writes some characters as HTML entities: 26085 is U+65E5, the first of the three
    // Japanese characters.
    for (const QString &expected : {u"plain "_s, u"<b>bold</b>"_s, u"<i>italic</i>"_s, u"<u>under</u>"_s,
                                    u"<s>struck</s>"_s, u"<font color=\"#cc0000\">red</font>"_s,
                                    u"Gr&uuml;&szlig;e"_s, u"&#26085;&#26412;&#35486;"_s, u"{braces} back\\slash"_s,
                                    u"https://example.com/a?b=1&c=%22"_s, u"mailto:a@b.example"_s})
        EXPECT_TRUE(html.contains(expected)) << expected.toStdString() << "\n" << html.toStdString();
    EXPECT_TRUE(html.contains(u"<font size="_s)) << "the 18-point run has its own size";
    EXPECT_EQ(html.count(u"<br>"_s), 4) << "three paragraph breaks and one line break";
}

// ---- RTF of other programs -------------------------------------------------------------

struct ForeignCase
{
    const char *name;
    // Bytes, not text, since a case may hold raw 8-bit characters whose meaning depends on the
    // code page the RTF declares.
    QByteArray rtf;
    QString text;
};

// Keeps failure output to the case's name instead of a dump of all its fields.
void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.name; }

class RtfForeign : public ::testing::TestWithParam<ForeignCase>
{};

// The stored text, paragraph separators as "\n" (toPlainText() would also turn no-break
// spaces and line separators into plain ones).
QString textOf(const QTextDocument &doc) { return doc.toRawText().replace(QChar::ParagraphSeparator, u'\n'); }

TEST_P(RtfForeign, ReadsText)
{
    const ForeignCase &c = GetParam();
    EXPECT_EQ(textOf(*RtfReader::read(c.rtf)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    RtfForeignCases, RtfForeign,
    ::testing::Values(
        ForeignCase{"wordpad",
                    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
                    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
                    "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Caf\\'e9 na\\u239?ve\\par\r\n}\r\n",
                    u"Caf\u00E9 na\u00EFve\n"_s},
        ForeignCase{"unicode_two_fallback_bytes", "{\\rtf1\\uc2 a\\u8364\\'80\\'80b}", u"a\u20ACb"_s},
        ForeignCase{"fallback_is_a_control_word", "{\\rtf1\\uc1 x\\u8212\\endash y}", u"x\u2014y"_s},
        ForeignCase{"fallback_stops_at_group", "{\\rtf1\\uc3 \\u233{x}}", u"\u00E9x"_s},
        ForeignCase{"shift_jis", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", u"\u3042\u3044"_s},
        ForeignCase{"mac_roman", "{\\rtf1\\mac \\'8e}", u"\u00E9"_s},
        ForeignCase{"unknown_ignorable_destination", "{\\rtf1 a{\\*\\shpinst x{\\sp y}}{\\*\\unknownthing z}b}", u"ab"_s},
        ForeignCase{"info_and_stylesheet", "{\\rtf1{\\info{\\title T}{\\author A}}{\\stylesheet{\\s1 Normal;}}text}",
                    u"text"_s},
        ForeignCase{"picture_with_binary", "{\\rtf1 a{\\pict\\pngblip\\bin6 }}{{}\\par}b}", u"ab"_s},
        ForeignCase{"hex_picture_data", "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 89504e47}}{\\nonshppict x}b}", u"ab"_s},
        ForeignCase{"unbalanced_close", "}}}{\\rtf1 a}}}b", u"ab"_s},
        ForeignCase{"unbalanced_open", "{\\rtf1 {{{a", u"a"_s},
        ForeignCase{"symbols", "{\\rtf1 a\\~b\\-c\\_d\\tab e\\line f\\emdash\\ldblquote q\\rdblquote}",
                    u"a\u00A0bc\u2011d\te\u2028f\u2014\u201Cq\u201D"_s},
        ForeignCase{"huge_numbers", "{\\rtf1\\fs99999999999999 a\\cf-5 b\\u99999999?c\\uc-3 d}", u"abcd"_s},
        ForeignCase{"long_control_word", "{\\rtf1\\" + QByteArray(100, 'x') + " a}", u"a"_s},
        ForeignCase{"lone_surrogate", "{\\rtf1 a\\u-10240?b}", u"a\uFFFDb"_s},
        ForeignCase{"raw_high_bytes", "{\\rtf1\\ansi \x93q\x94}", u"\u201Cq\u201D"_s},
        ForeignCase{"not_rtf_at_all", "just text", u"just text"_s},
        ForeignCase{"empty", "", u""_s}));

TEST(RtfForeignLinks, FieldWithSwitchesAndPlainFields)
{
    const auto doc = RtfReader::read(
        "{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"https://x.example/\" \\\\o \"tip\"}}{\\fldrslt{\\ul\\cf1 click}}}"
        " {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}} {\\field{\\*\\fldinst HYPERLINK \\\\l \"top\"}{\\fldrslt up}}}");
    EXPECT_EQ(doc->toPlainText(), u"click 3 up"_s);
    // Indexes follow the text "click 3 up": 0 to 4 are the link, 5 is the blank, 6 the page number
    // and 8 the "u" of "up".
    const QList<CharacterStyle> styles = stylesOf(*doc);
    EXPECT_EQ(styles[0].href, u"https://x.example/"_s);
    EXPECT_TRUE(styles[0].underline);
    EXPECT_EQ(styles[5].href, QString()) << "the space after the field";
    EXPECT_EQ(styles[6].href, QString()) << "a PAGE field is not a link";
    EXPECT_EQ(styles[8].href, QString()) << "a link within the document is not kept";
}

TEST(RtfForeignLinks, FormattingStaysInsideItsGroup)
{
    // Bold and red end with the brace that closes their group. Italic is set outside any inner
    // group and lasts until \plain resets it. The colour table opens with an empty entry 0, so
    // \cf1 means red.
    const auto doc = RtfReader::read("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}a{\\b\\cf1 b}c\\i d\\plain e}");
    const QList<CharacterStyle> s = stylesOf(*doc);
    // Stops the test here if the count is wrong, since the lines below index up to 4.
    ASSERT_EQ(s.size(), 5);
    EXPECT_FALSE(s[0].bold);
    EXPECT_TRUE(s[1].bold);
    EXPECT_EQ(s[1].color, qRgb(255, 0, 0));
    EXPECT_FALSE(s[2].bold);
    EXPECT_EQ(s[2].color, 0u);
    EXPECT_TRUE(s[3].italic);
    EXPECT_FALSE(s[4].italic);
}

TEST(RtfForeignLinks, DeepNestingIsReadWithoutExhaustingTheStack)
{
    // Reading each group by a recursive call would need a stack frame for every one of these
    // levels. The text after the closing braces shows that the reader gets back out of all of
    // them.
    const int depth = 200000;
    const QByteArray rtf = "{\\rtf1 " + QByteArray(depth, '{') + "\\b deep" + QByteArray(depth, '}') + " end}";
    const auto doc = RtfReader::read(rtf);
    EXPECT_EQ(doc->toPlainText(), u"deep end"_s);
}

} // namespace
