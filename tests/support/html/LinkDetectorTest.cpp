// Tests of the link detector: the three kinds of address, where a link ends, what is
// never a link, and the space predicate the bounded searches share with the engine.
#include "support/html/LinkDetector.h"

#include "LinkDetectorReference.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

using pelmar::DetectedLink;
using pelmar::LinkDetector;
using namespace Qt::StringLiterals;

namespace {

struct Expected
{
    QString text; // the linked part of the input
    QString url;
};

void expectLinks(const QString &input, const QList<Expected> &expected)
{
    const QList<DetectedLink> links = LinkDetector::links(input);
    ASSERT_EQ(links.size(), expected.size()) << input.toStdString();
    for (qsizetype i = 0; i < links.size(); ++i) {
        EXPECT_EQ(input.sliced(links[i].start, links[i].length), expected[i].text) << input.toStdString();
        EXPECT_EQ(links[i].url.toString(QUrl::FullyEncoded), expected[i].url) << input.toStdString();
    }
}

TEST(LinkDetectorKinds, Table)
{
    expectLinks(u"see https://example.com/a."_s, {{u"https://example.com/a"_s, u"https://example.com/a"_s}});
    expectLinks(u"HTTP://EXAMPLE.COM/A?b=1&c=2, then"_s,
                {{u"HTTP://EXAMPLE.COM/A?b=1&c=2"_s, u"http://example.com/A?b=1&c=2"_s}});
    expectLinks(u"ftp://files.example.com/x.zip"_s, {{u"ftp://files.example.com/x.zip"_s, u"ftp://files.example.com/x.zip"_s}});
    expectLinks(u"Visit www.example.com!"_s, {{u"www.example.com"_s, u"https://www.example.com"_s}});
    expectLinks(u"mail john.doe+x@mail.example.co.uk."_s,
                {{u"john.doe+x@mail.example.co.uk"_s, u"mailto:john.doe+x@mail.example.co.uk"_s}});
    expectLinks(u"mailto:a@b.example?subject=hi"_s, {{u"mailto:a@b.example?subject=hi"_s, u"mailto:a@b.example?subject=hi"_s}});
    expectLinks(u"two: https://a.example and b@c.example"_s,
                {{u"https://a.example"_s, u"https://a.example"_s}, {u"b@c.example"_s, u"mailto:b@c.example"_s}});
    // An address inside a URL belongs to the URL.
    expectLinks(u"https://x.example/?to=a@b.example"_s,
                {{u"https://x.example/?to=a@b.example"_s, u"https://x.example/?to=a@b.example"_s}});
}

TEST(LinkDetectorBounds, Table)
{
    expectLinks(u"(see https://en.example.org/wiki/Foo_(bar))."_s,
                {{u"https://en.example.org/wiki/Foo_(bar)"_s, u"https://en.example.org/wiki/Foo_(bar)"_s}});
    expectLinks(u"[https://a.example/x]"_s, {{u"https://a.example/x"_s, u"https://a.example/x"_s}});
    expectLinks(u"<https://a.example/x>"_s, {{u"https://a.example/x"_s, u"https://a.example/x"_s}});
    expectLinks(u"\"https://a.example/x\""_s, {{u"https://a.example/x"_s, u"https://a.example/x"_s}});
    expectLinks(u"a https://a.example\u2029next line"_s, {{u"https://a.example"_s, u"https://a.example"_s}});
    expectLinks(u"cell\uFDD0https://a.example\uFDD1"_s, {{u"https://a.example"_s, u"https://a.example"_s}});
    expectLinks(u"https://a.example/\u00E9t\u00E9"_s, {{u"https://a.example/\u00E9t\u00E9"_s, u"https://a.example/%C3%A9t%C3%A9"_s}});
}

TEST(LinkDetectorBounds, NotLinks)
{
    for (const QString &text : {u""_s, u"https://"_s, u"https://."_s, u"www."_s, u"www.."_s, u"xhttp://a.example"_s,
                                u"javascript:alert(1)"_s, u"file:///etc/passwd"_s, u"data:text/html,x"_s,
                                u"user@localhost"_s, u"a@b"_s, u"@example.com"_s, u"mailto:"_s, u"example.com"_s,
                                u"awww.example.com"_s})
        expectLinks(text, {});
}

TEST(LinkDetectorBounds, LongHostileRunsGiveTheRightLinks)
{
    // Long runs that a naive search would rescan from every position.
    const QString letters = u"a"_s.repeated(500000);
    expectLinks(letters + u" x@y.example"_s, {{u"x@y.example"_s, u"mailto:x@y.example"_s}});
    expectLinks(letters + u"@"_s + letters, {});
    const QString closers = u"https://a.example/x"_s + u")"_s.repeated(200000);
    expectLinks(closers, {{u"https://a.example/x"_s, u"https://a.example/x"_s}});
    expectLinks(u"x@"_s + u"ab1."_s.repeated(100000) + u"z"_s, {});
}

// Texts made of the pieces where the three kinds of address begin, end and meet: the scan
// finds what the one expression it replaced found, in the same places, with the same URLs.
TEST(LinkDetectorBounds, GeneratedTextsGiveTheExpressionsLinks)
{
    const QStringList pieces = {
        u"http"_s, u"HTTPS"_s, u"https"_s, u"ftp"_s, u"mailto"_s, u"MailTo"_s, u"://"_s, u":"_s, u"/"_s, u"www"_s,
        u"WWW."_s, u"."_s, u".."_s, u"@"_s, u"-"_s, u"_"_s, u"%"_s, u"+"_s, u"a"_s, u"Z"_s, u"7"_s, u"com"_s,
        u"co"_s, u"x"_s, u"\u00E9"_s, u"\u017F"_s, u"\u4E2D\u6587"_s, u"\U0001D49C"_s, u"\U0001F600"_s, u"\u0663"_s,
        u"\u00B2"_s, u"\u01C5"_s, u"\u2160"_s, u" "_s, u"\t"_s, u"\n"_s, u"\u00A0"_s, u"\u180E"_s, u"\u2029"_s,
        u"\uFDD0"_s, u"\uFDD1"_s, u"\uFFFC"_s, u"<"_s, u">"_s, u"\""_s, u"("_s, u")"_s, u"["_s, u"]"_s, u"{"_s,
        u"}"_s, u","_s, u"!"_s, u"?"_s, u"'"_s, u";"_s, u"="_s, u"#"_s, QString(QChar(0xD800)), QString(QChar(0xDC00)),
    };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<qsizetype> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 40000; ++round) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        ASSERT_EQ(LinkDetector::links(text), pelmar::test::referenceLinks(text)) << text.toStdString();
    }
}

// The bounded searches of the HTML transformer and the plain-text linkifier compute where
// the engine's \s stops by hand; this is the predicate they use.
TEST(LinkDetectorBounds, EngineSpaceIsQtSpacePlusMongolianVowelSeparator)
{
    const QRegularExpression space(u"\\s"_s, QRegularExpression::UseUnicodePropertiesOption);
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const QChar c{char16_t(u)};
        const bool engine = space.match(QStringView(&c, 1)).hasMatch();
        ASSERT_EQ(engine, c.isSpace() || u == 0x180E) << std::hex << unsigned(u);
    }
}

} // namespace
