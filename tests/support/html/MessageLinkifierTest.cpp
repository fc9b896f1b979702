// Tests of the reader's plain-text links: embedded labels, detected addresses, the body's
// font, colour and line spacing, and agreement with a plain search of both patterns.
#include "support/html/MessageLinkifier.h"

#include "support/html/LinkDetector.h"
#include "support/richtext/RichTextAttributes.h"

#include "MessageLinkifierReference.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

using pelmar::MessageLinkifier;
using pelmar::RichTextAttributes;
using namespace Qt::StringLiterals;

namespace {

struct TextRun
{
    QString text;
    QString href;
    bool underlined = false;
    QColor color;
    double pointSize = 0;

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// Runs of equal formatting in document order.
QList<TextRun> runsOf(const QTextDocument &doc)
{
    QList<TextRun> runs;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block != doc.begin())
            runs.append(TextRun{u"\n"_s, {}, false, {}, 0});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            runs.append({f.text(), format.isAnchor() ? format.anchorHref() : QString(), format.fontUnderline(),
                         format.foreground().color(), format.fontPointSize()});
        }
    }
    return runs;
}

// The links of a document as (linked text, href) pairs, merging adjacent fragments.
QList<std::pair<QString, QString>> linksOf(const QTextDocument &doc)
{
    QList<std::pair<QString, QString>> links;
    QString lastHref;
    for (const TextRun &run : runsOf(doc)) {
        if (!run.href.isEmpty() && run.href == lastHref)
            links.back().first += run.text;
        else if (!run.href.isEmpty())
            links.append({run.text, run.href});
        lastHref = run.href;
    }
    return links;
}

std::unique_ptr<QTextDocument> linkified(const QString &text) { return MessageLinkifier::attributedString(text, 13); }

TEST(MessageLinkifierEmbedding, AngleBracketAddressBecomesLinkedWord)
{
    const auto doc = linkified(u"Read our Guide<https://docs.example/guide> today"_s);
    EXPECT_EQ(doc->toPlainText(), u"Read our Guide today"_s);
    const QList<TextRun> runs = runsOf(*doc);
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[1].text, u"Guide"_s);
    EXPECT_EQ(runs[1].href, u"https://docs.example/guide"_s);
    EXPECT_EQ(runs[1].color, RichTextAttributes::linkColor());
    EXPECT_FALSE(runs[1].underlined);
    EXPECT_EQ(runs[1].pointSize, 13);
    EXPECT_EQ(runs[0].color, RichTextAttributes::textColor());
}

TEST(MessageLinkifierEmbedding, ParenthesisedAddressBecomesLinkedLabel)
{
    const auto doc = linkified(u"Read the docs (https://docs.example/start)\nnext"_s);
    EXPECT_EQ(doc->toPlainText(), u"Read the docs\nnext"_s);
    EXPECT_EQ(linksOf(*doc), (QList<std::pair<QString, QString>>{{u"Read the docs"_s, u"https://docs.example/start"_s}}));
}

TEST(MessageLinkifierEmbedding, LabelIsAtMostEightyCharacters)
{
    const QString head = u"h"_s.repeated(20);
    const QString label = u"L"_s.repeated(80);
    const auto doc = linkified(head + label + u"   (https://x.example/)"_s);
    EXPECT_EQ(doc->toPlainText(), head + label);
    EXPECT_EQ(linksOf(*doc), (QList<std::pair<QString, QString>>{{label, u"https://x.example/"_s}}));
}

TEST(MessageLinkifierEmbedding, UnattachedOrInvalidAddressesStay)
{
    // A space before the bracket: no label; the detector still links the address.
    auto doc = linkified(u"see <https://a.example/x>"_s);
    EXPECT_EQ(doc->toPlainText(), u"see <https://a.example/x>"_s);
    EXPECT_EQ(linksOf(*doc), (QList<std::pair<QString, QString>>{{u"https://a.example/x"_s, u"https://a.example/x"_s}}));
    // Not a valid URL: the match is left as it stands.
    doc = linkified(u"go<https://a.example/x|y>"_s);
    EXPECT_EQ(doc->toPlainText(), u"go<https://a.example/x|y>"_s);
}

TEST(MessageLinkifierDetection, BareAddressIsUnderlinedLinkInLinkColour)
{
    const auto doc = linkified(u"Visit https://example.com/a."_s);
    EXPECT_EQ(doc->toPlainText(), u"Visit https://example.com/a."_s);
    const QList<TextRun> runs = runsOf(*doc);
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[1], (TextRun{u"https://example.com/a"_s, u"https://example.com/a"_s, true, RichTextAttributes::linkColor(), 13}));
    EXPECT_EQ(runs[2].text, u"."_s);
    EXPECT_EQ(runs[2].href, QString());
}

TEST(MessageLinkifierDetection, BodyFormatAndEmptyText)
{
    const auto doc = linkified(u"one\ntwo"_s);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        EXPECT_EQ(block.blockFormat().lineHeight(), 5);
        EXPECT_EQ(block.begin().fragment().charFormat().fontPointSize(), 13);
    }
    EXPECT_TRUE(linkified(QString())->isEmpty());
}

// ---- Agreement with a plain search ------------------------------------------------------

// The text the two patterns leave and the link of every character, found with the
// engine's own global search, applied from the last match to the first, then overlaid
// with the detector's links.
std::pair<QString, QStringList> plainRendering(QString text)
{
    QStringList hrefs(text.size());
    for (const QString &pattern : {uR"re(([^\s<>()[\]]+)<(https?://[^>\s]+)>)re"_s,
                                   uR"re((?m)([^\n()]{2,80}?)\s*\((https?://[^)\s]+)\))re"_s}) {
        const QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
        QList<QRegularExpressionMatch> matches;
        auto it = re.globalMatch(text);
        while (it.hasNext())
            matches.append(it.next());
        for (qsizetype k = matches.size() - 1; k >= 0; --k) {
            const QRegularExpressionMatch &m = matches[k];
            if (!QUrl(m.captured(2), QUrl::StrictMode).isValid())
                continue;
            text.replace(m.capturedStart(), m.capturedLength(), m.captured(1));
            hrefs.remove(m.capturedStart(), m.capturedLength());
            for (qsizetype i = 0; i < m.capturedLength(1); ++i)
                hrefs.insert(m.capturedStart() + i, m.captured(2));
        }
    }
    for (const pelmar::DetectedLink &link : pelmar::LinkDetector::links(text)) {
        for (qsizetype i = 0; i < link.length; ++i)
            hrefs[link.start + i] = link.url.toString(QUrl::FullyEncoded);
    }
    return {text, hrefs};
}

QStringList hrefsOf(const QTextDocument &doc)
{
    QStringList hrefs;
    for (const TextRun &run : runsOf(doc)) {
        for (qsizetype i = 0; i < run.text.size(); ++i)
            hrefs.append(run.href);
    }
    return hrefs;
}

TEST(MessageLinkifierReference, RandomTextsEmbedAsPlainSearch)
{
    const QStringList pieces{u"word"_s, u"ab"_s, u" "_s, u"  "_s, u"\n"_s, u"<"_s, u">"_s, u"("_s, u")"_s, u"["_s,
                             u"<https://a.b/"_s, u"(http://c.d"_s, u"https://"_s, u"x"_s, u"|"_s, u"\t"_s,
                             u"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"_s};
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int n = 1 + random.bounded(30);
        for (int i = 0; i < n; ++i)
            text += pieces[random.bounded(pieces.size())];
        const auto [expectedText, expectedHrefs] = plainRendering(text);
        const auto doc = linkified(text);
        ASSERT_EQ(doc->toPlainText(), expectedText) << text.toStdString();
        ASSERT_EQ(hrefsOf(*doc), expectedHrefs) << text.toStdString();
    }
}

TEST(MessageLinkifierReference, DocumentEqualsEditingTheTextInPlace)
{
    // The document built once in text order, format by format, against inserting the text
    // whole and editing it match by match: paragraph breaks of every kind, labels that later
    // matches swallow, detected links over labels.
    const QStringList pieces{u"word"_s, u" "_s, u"\n"_s, u"\r\n"_s, u"\r"_s, u"\u2029"_s, u"\uFDD0"_s, u"\u2028"_s,
                             u"<https://a.b/"_s, u">"_s, u"(http://c.d"_s, u")"_s, u"("_s, u"<"_s,
                             u"www.e.f"_s, u"g@h.ij"_s, u"https://k.l/m"_s, u"ab"_s, u"\t"_s, u"."_s,
                             u"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"_s};
    QRandomGenerator random(11);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int n = 1 + random.bounded(30);
        for (int i = 0; i < n; ++i)
            text += pieces[random.bounded(pieces.size())];
        const auto expected = pelmar::test::referenceAttributedString(text, 13);
        const auto doc = linkified(text);
        ASSERT_EQ(doc->toRawText(), expected->toRawText()) << text.toStdString();
        ASSERT_EQ(runsOf(*doc), runsOf(*expected)) << text.toStdString();
        ASSERT_EQ(doc->blockCount(), expected->blockCount()) << text.toStdString();
        for (QTextBlock a = doc->begin(), b = expected->begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
            ASSERT_EQ(a.blockFormat(), b.blockFormat()) << text.toStdString();
            ASSERT_EQ(a.charFormat(), b.charFormat()) << text.toStdString();
        }
    }
}

// Long texts go into the document a few lines at a time: runs on either side of where one
// piece ends and the next begins, and pieces that end without a line break, come out the same.
TEST(MessageLinkifierReference, LongTextsEqualEditingTheTextInPlace)
{
    const QStringList pieces{u"word "_s, u"\n"_s, u"\r\n"_s, u"Guide<https://a.b/c>"_s, u"See docs (http://c.d/e)"_s,
                             u"www.e.f"_s, u" g@h.ij "_s, u"https://k.l/m "_s, u"\u2029"_s,
                             u"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"_s};
    QRandomGenerator random(13);
    for (int round = 0; round < 12; ++round) {
        QString text;
        // Some texts hold no line break for a long stretch.
        const bool fewBreaks = round % 3 == 0;
        while (text.size() < 9000 + round * 700) {
            const QString &piece = pieces[random.bounded(pieces.size())];
            if (fewBreaks && (piece == u"\n"_s || piece == u"\r\n"_s || piece == u"\u2029"_s))
                continue;
            text += piece;
        }
        const auto expected = pelmar::test::referenceAttributedString(text, 13);
        const auto doc = linkified(text);
        ASSERT_EQ(doc->toRawText(), expected->toRawText()) << round;
        ASSERT_EQ(runsOf(*doc), runsOf(*expected)) << round;
        ASSERT_EQ(doc->blockCount(), expected->blockCount()) << round;
    }
}

TEST(MessageLinkifierReference, LabelsCountCharactersNotUnits)
{
    // Characters outside the basic plane take two UTF-16 units; a label's 2 to 80 are
    // characters, as the engine counts them.
    const QString face = u"\U0001F600"_s;
    const QStringList pieces{face, face.repeated(20), face.repeated(41), u"a"_s, u" "_s, u"\n"_s, u"("_s, u")"_s,
                             u"<"_s, u">"_s, u"(http://c.d"_s, u"<https://a.b/"_s, u"\u00E9"_s, u"\t"_s};
    QRandomGenerator random(5);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int n = 1 + random.bounded(12);
        for (int i = 0; i < n; ++i)
            text += pieces[random.bounded(pieces.size())];
        const auto [expectedText, expectedHrefs] = plainRendering(text);
        const auto doc = linkified(text);
        ASSERT_EQ(doc->toPlainText(), expectedText) << text.toStdString();
        ASSERT_EQ(hrefsOf(*doc), expectedHrefs) << text.toStdString();
    }
    const auto doc = linkified(face.repeated(85) + u" (https://a.example/)"_s);
    EXPECT_EQ(linksOf(*doc), (QList<std::pair<QString, QString>>{{face.repeated(80), u"https://a.example/"_s}}));
}

TEST(MessageLinkifierReference, HostileRunsStillEmbed)
{
    // Shapes that make a plain search rescan a long run from every position.
    const QString spaces = u" "_s.repeated(200000);
    auto doc = linkified(u"ab"_s + spaces + u"x(https://a.example/)"_s);
    EXPECT_EQ(doc->toPlainText(), u"ab"_s + spaces + u"x"_s);
    EXPECT_EQ(linksOf(*doc), (QList<std::pair<QString, QString>>{{u" "_s.repeated(79) + u"x"_s, u"https://a.example/"_s}}));
    const QString word = u"w"_s.repeated(300000);
    doc = linkified(word + u"<https://a.example/>"_s + u"<http://"_s.repeated(50000));
    EXPECT_TRUE(doc->toPlainText().startsWith(word + u"<http://"_s));
    EXPECT_EQ(linksOf(*doc).front(), (std::pair<QString, QString>{word, u"https://a.example/"_s}));
}

} // namespace
