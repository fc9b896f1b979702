// Tests of the HTML body transformer: inline references, remote-content detection, what
// sanitising removes and keeps, text-node linking, and agreement with a plain rendering.
#include "support/html/EmailHTMLTransformer.h"

#include "EmailHTMLTransformerReference.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

// Readable failure output for texts.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using pelmar::EmailHTMLTransformer;
using namespace Qt::StringLiterals;

namespace {

// Defaults to remote images off and no inline sources. The last two arguments are in the opposite
// order to the transformer's own.
QString render(const QString &html, bool remote = false, const QHash<QString, QString> &sources = {})
{
    return EmailHTMLTransformer::render(html, sources, remote);
}

// Returns a set so that the cases need not fix an order. The size check catches duplicates, which
// the set alone would hide.
QSet<QString> referencesOf(std::optional<QString> contentID, std::optional<QString> contentLocation)
{
    const QStringList list = EmailHTMLTransformer::inlineImageReferences(contentID, contentLocation);
    const QSet<QString> set(list.begin(), list.end());
    EXPECT_EQ(set.size(), list.size()) << "references are distinct";
    return set;
}

// The data URL that the inline tests expect in place of a reference.
const QString kPNG = u"data:image/png;base64,iVBORw0KGgo="_s;

// ---- Inline references ---------------------------------------------------------------

TEST(EmailHTMLTransformerReferences, ContentIDForms)
{
    struct Case
    {
        std::optional<QString> contentID;
        std::optional<QString> contentLocation;
        QSet<QString> expected;
    };
    // An id is expected as written and, where it differs, without angle brackets or inner "cid:"
    // and with percent escapes decoded. In "bad%C3%28" the byte C3 opens a two-byte UTF-8 sequence
    // that 28 cannot continue, so only the raw form remains. White space around a value is
    // trimmed, and a blank value gives no reference. In the row with both headers, id and location
    // each lead to "cid:a", which must appear once.
    const Case cases[] = {
        {u"<img1@example.com>"_s, std::nullopt, {u"cid:<img1@example.com>"_s, u"cid:img1@example.com"_s}},
        {u"  img1@example.com\n"_s, std::nullopt, {u"cid:img1@example.com"_s}},
        {u"logo%40corp"_s, std::nullopt, {u"cid:logo%40corp"_s, u"cid:logo@corp"_s}},
        {u"<CID:abc>"_s, std::nullopt, {u"cid:<CID:abc>"_s, u"cid:abc"_s}},
        {u"caf%C3%A9"_s, std::nullopt, {u"cid:caf%C3%A9"_s, u"cid:caf\u00E9"_s}},
        // Invalid escapes and invalid UTF-8 stay undecoded.
        {u"50%zz"_s, std::nullopt, {u"cid:50%zz"_s}},
        {u"bad%C3%28"_s, std::nullopt, {u"cid:bad%C3%28"_s}},
        {u"tail%4"_s, std::nullopt, {u"cid:tail%4"_s}},
        {u"<>"_s, std::nullopt, {u"cid:<>"_s}},
        {u" \t "_s, std::nullopt, {}},
        {std::nullopt, u" images/logo.png \n"_s, {u"images/logo.png"_s}},
        {u"<a>"_s, u"cid:a"_s, {u"cid:<a>"_s, u"cid:a"_s}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(referencesOf(c.contentID, c.contentLocation), c.expected) << c.contentID.value_or(u"-"_s).toStdString();
}

// ---- Remote content ------------------------------------------------------------------

TEST(EmailHTMLTransformerRemote, Detection)
{
    struct Case
    {
        QString html;
        bool remote;
    };
    // The remote rows cover double, single and missing quotes, a URL later in a srcset, and CSS
    // both in an attribute and in a style element. &#104; is "h", so that row is remote only once
    // the reference is decoded. Links, URLs in plain text and link tags do not count as remote
    // content.
    const Case cases[] = {
        {u"<img src=\"https://t.example/p.gif\">"_s, true},
        {u"<img src='http://t.example/p.gif'>"_s, true},
        {u"<img src=//t.example/p.gif>"_s, true},
        {u"<td background=\"//cdn.example/bg.png\">"_s, true},
        {u"<img srcset=\"a.png 1x, https://cdn.example/b.png 2x\">"_s, true},
        {u"<div style=\"background:url('https://cdn.example/x.png')\">"_s, true},
        {u"<style>.a{background:url(//cdn.example/x.png)}</style>"_s, true},
        {u"<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AAAA\">"_s, false},
        {u"<a href=\"https://example.com\">site</a> and https://example.com in text"_s, false},
        {u"<link rel=stylesheet href=https://cdn.example/a.css>"_s, false},
        {u"<img src=\"&#104;ttps://t.example/p.gif\">"_s, true},
        {u""_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EmailHTMLTransformer::containsRemoteContent(c.html), c.remote) << c.html.toStdString();
}

// ---- Sanitising ----------------------------------------------------------------------

struct SanitizeCase
{
    // Identifies the row in failure output, through PrintTo below.
    const char *name;
    QString html;
    // Whether remote images are allowed for this rendering.
    bool remote;
    // The complete output, so a row also fails when something beyond its subject changes.
    QString expected;
};

// Must stay in the namespace of SanitizeCase, where GoogleTest finds it by argument-dependent
// lookup. Without it a failure would show the raw bytes of the struct.
void PrintTo(const SanitizeCase &c, std::ostream *os) { *os << c.name; }

// Shared by two groups of rows below, one for sanitising and one for linking text, which both run
// through the single test body.
class EmailHTMLTransformerSanitize : public ::testing::TestWithParam<SanitizeCase>
{};

TEST_P(EmailHTMLTransformerSanitize, Renders)
{
    const SanitizeCase &c = GetParam();
    EXPECT_EQ(render(c.html, c.remote), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EmailHTMLTransformerHostile, EmailHTMLTransformerSanitize,
    ::testing::Values(
        SanitizeCase{"script_with_content", u"a<script type=\"text/javascript\">alert('x')</script>b"_s, false, u"ab"_s},
        SanitizeCase{"script_any_case_multiline", u"a<SCRIPT>\nx\n</ScRiPt >b"_s, true, u"ab"_s},
        SanitizeCase{"lone_input", u"<p>x<input type=text name=q>y</p>"_s, false, u"<p>xy</p>"_s},
        SanitizeCase{"self_closing_embed", u"a<embed src=x.swf />b"_s, true, u"ab"_s},
        SanitizeCase{"form_with_fields", u"a<form action=x><input><button>Go</button></form>b"_s, false, u"ab"_s},
        SanitizeCase{"closing_form_alone_stays", u"a</form>b"_s, false, u"a</form>b"_s},
        SanitizeCase{"iframe_object_base", u"<iframe src=x></iframe><object data=y></object><base href=z>ok"_s, true, u"ok"_s},
        SanitizeCase{"event_handlers_any_case", u"<img src=\"cid:a\" onerror=\"go()\" OnLoad='x' onclick=y>"_s, false,
                     u"<img src=\"cid:a\">"_s},
        SanitizeCase{"event_handler_with_newline", u"<body\n  onload=\"x\">t</body>"_s, false, u"<body>t</body>"_s},
        SanitizeCase{"javascript_link_double", u"<a href=\"javascript:alert(1)\">x</a>"_s, false, u"<a href=\"#\">x</a>"_s},
        SanitizeCase{"javascript_link_single_mixed_case", u"<a href='JaVaScRiPt:alert(1)' title=t>x</a>"_s, false,
                     u"<a href='#' title=t>x</a>"_s},
        SanitizeCase{"javascript_link_unquoted", u"<a href=javascript:alert(1)>x</a>"_s, false, u"<a href=#>x</a>"_s},
        SanitizeCase{"data_and_file_links", u"<a href=\"data:text/html,hi\">d</a><a HREF = \"file:///etc/passwd\">f</a>"_s,
                     false, u"<a href=\"#\">d</a><a HREF = \"#\">f</a>"_s},
        SanitizeCase{"stylesheet_removed_with_remote_on", u"<link rel=\"stylesheet\" href=\"https://x/a.css\">t"_s, true,
                     u"t"_s},
        SanitizeCase{"refresh_meta_removed_with_remote_on",
                     u"<meta http-equiv='refresh' content='0;url=https://x'>t"_s, true, u"t"_s},
        SanitizeCase{"other_meta_stays", u"<meta charset=\"utf-8\">t"_s, false, u"<meta charset=\"utf-8\">t"_s},
        // Attribute values are compared as the engine reads them, after their character references.
        SanitizeCase{"refresh_written_with_a_reference", u"<meta http-equiv=\"&#114;efresh\" content=\"0;url=about:blank\">t"_s,
                     true, u"t"_s},
        SanitizeCase{"refresh_written_with_hex_references_without_semicolons",
                     u"<meta http-equiv=&#x52&#x45;fresh content=0>t"_s, false, u"t"_s},
        SanitizeCase{"javascript_link_written_with_references",
                     u"<a href=\"&#106;avascript&colon;alert(1)\">x</a>"_s, false, u"<a href=\"#\">x</a>"_s},
        SanitizeCase{"remote_image_written_with_references", u"<img src=\"h&#116;tps&#58;&sol;/t.example/p.gif\">"_s,
                     false, u"<img>"_s},
        SanitizeCase{"markup_references_stay_encoded", u"<img alt=\"&quot;&#62;&lt;&#38;&#32;\">a &#114; b"_s, false,
                     u"<img alt=\"&quot;&#62;&lt;&#38;&#32;\">a &#114; b"_s},
        // No <link> loads anything: preload, prefetch and the rest go with stylesheets.
        SanitizeCase{"preload_link_removed", u"<link rel=preload as=image href=\"https://t.example/p.gif\">t"_s, true,
                     u"t"_s},
        SanitizeCase{"prefetch_and_other_links_removed",
                     u"<LINK REL='prefetch' href=//t.example/a><link rel=\"dns-prefetch preconnect\" href=https://t.example><link\nrel=icon href=https://t.example/i.ico>t"_s,
                     true, u"t"_s},
        SanitizeCase{"remote_image_loses_source", u"<img alt=x src=\"https://t.example/p.gif\" width=1>"_s, false,
                     u"<img alt=x width=1>"_s},
        SanitizeCase{"remote_image_kept_when_allowed", u"<img src=\"https://t.example/p.gif\">"_s, true,
                     u"<img src=\"https://t.example/p.gif\">"_s},
        SanitizeCase{"protocol_relative_becomes_https", u"<img src=\"//t.example/p.gif\"><img src=//t.example/q.gif>"_s,
                     true, u"<img src=\"https://t.example/p.gif\"><img src=https://t.example/q.gif>"_s},
        SanitizeCase{"protocol_relative_css_becomes_https", u"<p style=\"background:url( '//cdn/x.png')\">"_s, true,
                     u"<p style=\"background:url( 'https://cdn/x.png')\">"_s},
        SanitizeCase{"protocol_relative_removed_when_off", u"<img src=//t.example/q.gif>"_s, false, u"<img>"_s},
        SanitizeCase{"srcset_removed", u"<img src=\"cid:a\" srcset=\"a.png 1x, //cdn/b.png 2x\">"_s, false,
                     u"<img src=\"cid:a\">"_s},
        SanitizeCase{"srcset_unquoted_removed", u"<img srcset=https://cdn/b.png>"_s, false, u"<img>"_s},
        SanitizeCase{"css_url_removed", u"<p style=\"background:url(&quot;x&quot;) url(https://cdn/x.png)\">"_s, false,
                     u"<p style=\"background:url(&quot;x&quot;) \">"_s},
        SanitizeCase{"css_url_double_quoted_removed", u"<style>a{b:url( \"//cdn/x.png\" )}</style>"_s, false,
                     u"<style>a{b:}</style>"_s},
        SanitizeCase{"kept_markup",
                     u"<style>p{color:red}</style><p style=\"color:blue\"><img src=\"cid:logo\"><img src=\"data:image/gif;base64,R0\"><a href=\"https://example.com/\">site</a></p>"_s,
                     false,
                     u"<style>p{color:red}</style><p style=\"color:blue\"><img src=\"cid:logo\"><img src=\"data:image/gif;base64,R0\"><a href=\"https://example.com/\">site</a></p>"_s}));

// ---- Linking text nodes --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    EmailHTMLTransformerLinks, EmailHTMLTransformerSanitize,
    ::testing::Values(
        SanitizeCase{"full_stop_after_link", u"See https://example.com/a."_s, false,
                     u"See <a href=\"https://example.com/a\" target=\"_blank\" rel=\"noopener noreferrer\">https://example.com/a</a>."_s},
        SanitizeCase{"www_gets_https_target", u"<p>WWW.Example.com!)</p>"_s, false,
                     u"<p><a href=\"https://WWW.Example.com\" target=\"_blank\" rel=\"noopener noreferrer\">WWW.Example.com</a>!)</p>"_s},
        SanitizeCase{"quote_in_target", u"http://x.example/a\"b"_s, false,
                     u"<a href=\"http://x.example/a&quot;b\" target=\"_blank\" rel=\"noopener noreferrer\">http://x.example/a\"b</a>"_s},
        SanitizeCase{"inside_anchor_not_linked", u"<a href=\"https://a.example\">https://a.example</a>"_s, false,
                     u"<a href=\"https://a.example\">https://a.example</a>"_s},
        SanitizeCase{"inside_style_not_linked", u"<style>/* www.x.example */</style>"_s, true,
                     u"<style>/* www.x.example */</style>"_s},
        SanitizeCase{"attribute_not_linked", u"<img alt=\"www.x.example\">"_s, false, u"<img alt=\"www.x.example\">"_s},
        SanitizeCase{"after_anchor_linked_again", u"<A>x</A> www.y.example"_s, false,
                     u"<A>x</A> <a href=\"https://www.y.example\" target=\"_blank\" rel=\"noopener noreferrer\">www.y.example</a>"_s},
        SanitizeCase{"abbr_is_not_an_anchor", u"<abbr>www.y.example</abbr>"_s, false,
                     u"<abbr><a href=\"https://www.y.example\" target=\"_blank\" rel=\"noopener noreferrer\">www.y.example</a></abbr>"_s},
        SanitizeCase{"unclosed_tag_rest_unchanged", u"a < www.x.example"_s, false, u"a < www.x.example"_s},
        SanitizeCase{"word_character_before_is_no_boundary", u"xwww.y.example \u00E9http://z.example"_s, false,
                     u"xwww.y.example \u00E9http://z.example"_s}));

// ---- Inline sources ------------------------------------------------------------------

TEST(EmailHTMLTransformerInline, ReferenceInAnyCaseShowsDataURL)
{
    // The key is in lower case while the first body below writes CID:Logo@Corp, so the lookup has
    // to ignore case.
    const QHash<QString, QString> sources{{u"cid:logo@corp"_s, kPNG}};
    // The result must be the same under both settings, because a data URL loads nothing from the
    // network.
    for (const bool remote : {false, true}) {
        EXPECT_EQ(render(u"<img src=\"CID:Logo@Corp\">"_s, remote, sources), u"<img src=\""_s + kPNG + u"\">"_s);
        EXPECT_EQ(render(u"<td style=\"background:url(cid:logo@corp)\">"_s, remote, sources),
                  u"<td style=\"background:url("_s + kPNG + u")\">"_s);
    }
}

TEST(EmailHTMLTransformerInline, ReferenceMatchesEveryCaseQtTakesForEqual)
{
    // Whatever character Qt's case-insensitive comparison takes for a letter of the
    // reference counts as that letter, also where the search looks at ASCII first.
    const QHash<QString, QString> sources{{u"cid:a"_s, kPNG}};
    // Covers each character that fits one UTF-16 unit. Surrogates are skipped, as they are only
    // halves of characters.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString one{QChar(char16_t(c))};
        // The letters tried are "c", inside the scheme, and "i", the one after it.
        for (const int position : {0, 1}) {
            const QString letter = u"cid:a"_s.mid(position, 1);
            // Qt's own comparison decides which characters count, so the test holds no list of its
            // own that could fall out of step with Qt's case tables.
            if (one.compare(letter, Qt::CaseInsensitive) != 0)
                continue;
            QString reference = u"cid:a"_s;
            reference.replace(position, 1, one);
            // The character is written only in the input. The output must hold the data URL alone,
            // with nothing left of the odd spelling.
            EXPECT_EQ(render(u"<img src=\""_s + reference + u"\">"_s, false, sources), u"<img src=\""_s + kPNG + u"\">"_s)
                << "U+" << std::hex << uint32_t(c);
        }
    }
}

TEST(EmailHTMLTransformerInline, OnlyWholeReferencesAreReplaced)
{
    const QString other = u"data:image/jpeg;base64,/9j/"_s;
    // One key is a prefix of the other, so a search that stopped at the shorter one would write
    // the PNG followed by a stray "0" for cid:img10.
    const QHash<QString, QString> sources{{u"cid:img1"_s, kPNG}, {u"cid:img10"_s, other}};
    // The third image has "x" directly after the key, which makes it a different, unknown
    // reference, and it stays as written.
    EXPECT_EQ(render(u"<img src=\"cid:img10\"><img src='cid:img1'><img src=cid:img1x>"_s, false, sources),
              u"<img src=\""_s + other + u"\"><img src='"_s + kPNG + u"'><img src=cid:img1x>"_s);
    // A Content-Location key does not rewrite a longer path that ends with it.
    const QHash<QString, QString> byLocation{{u"logo.png"_s, kPNG}};
    // The slash before "logo.png" shows that the path has not started there, so only the second
    // image is replaced.
    EXPECT_EQ(render(u"<img src=\"a/logo.png\"><img src=\"logo.png\">"_s, false, byLocation),
              u"<img src=\"a/logo.png\"><img src=\""_s + kPNG + u"\">"_s);
}

TEST(EmailHTMLTransformerInline, ReferenceBoundaries)
{
    const QHash<QString, QString> sources{{u"cid:img1"_s, kPNG}};
    struct Case
    {
        QString html;
        QString expected; // "@" stands for the data URL
    };
    // Decoding leaves quote references alone, so the search itself must accept &quot;, &#39; and
    // &#x22; as boundaries on either side, with "x" and the digits' prefix in either case. In the
    // srcset row a comma and a space bound the reference, and both candidates are replaced.
    const Case cases[] = {
        // Quotes written as character references inside a style attribute.
        {u"<td style=\"background:url(&quot;cid:img1&quot;)\">"_s, u"<td style=\"background:url(&quot;@&quot;)\">"_s},
        {u"<td style=\"background:url(&#39;CID:IMG1&#39;)\">"_s, u"<td style=\"background:url(&#39;@&#39;)\">"_s},
        {u"<td style=\"background:url(&#x22;cid:img1&#X22;)\">"_s, u"<td style=\"background:url(&#x22;@&#X22;)\">"_s},
        {u"<img srcset=\"cid:img1 1x,cid:img1 2x\">"_s, u"<img srcset=\"@ 1x,@ 2x\">"_s},
        // Not whole: a longer id, or an entity that is no quote.
        {u"<img src=\"cid:img1&amp;x\">"_s, u"<img src=\"cid:img1&amp;x\">"_s},
        {u"<img src=\"&amp;cid:img1\">"_s, u"<img src=\"&amp;cid:img1\">"_s},
        {u"<img src=\"xcid:img1\">"_s, u"<img src=\"xcid:img1\">"_s},
    };
    for (const Case &c : cases) {
        QString expected = c.expected;
        // Works because no expected text holds an "@" of its own; a new row that needs one would
        // have to use another placeholder.
        expected.replace(u"@"_s, kPNG);
        EXPECT_EQ(render(c.html, false, sources), expected) << c.html.toStdString();
    }
}

TEST(EmailHTMLTransformerInline, OnlyImageDataURLsAreWritten)
{
    // The first source has the wrong scheme and the second the wrong media type. The third starts
    // like an image, but the quote in it would close the src attribute and add an onload handler.
    // Only the fourth may be written.
    const QHash<QString, QString> sources{
        {u"cid:a"_s, u"javascript:alert(1)"_s},
        {u"cid:b"_s, u"data:text/html;base64,PHNjcmlwdD4="_s},
        {u"cid:c"_s, u"data:image/svg+xml;base64,PHN2Zz4=\" onload=\"x"_s},
        {u"cid:d"_s, u"data:image/png;base64,AAAA"_s},
    };
    // A refused source leaves the reference as it was, rather than an empty attribute.
    EXPECT_EQ(render(u"<img src=\"cid:a\"><img src=\"cid:b\"><img src=\"cid:c\"><img src=\"cid:d\">"_s, false, sources),
              u"<img src=\"cid:a\"><img src=\"cid:b\"><img src=\"cid:c\"><img src=\"data:image/png;base64,AAAA\">"_s);
}

TEST(EmailHTMLTransformerInline, SourceBuiltOnlyForImageTypes)
{
    // The four bytes 89 50 4E 47 fill one base64 group of three and leave one byte over, hence
    // "iVBO" and then "Rw==".
    EXPECT_EQ(EmailHTMLTransformer::inlineImageSource(u"image/png"_s, QByteArray("\x89PNG")),
              std::optional<QString>(u"data:image/png;base64,iVBORw=="_s));
    EXPECT_TRUE(EmailHTMLTransformer::inlineImageSource(u"image/svg+xml"_s, "x").has_value());
    // Besides types that are not images, these are an empty subtype and types with characters that
    // would matter inside the URL: a quote could end the attribute, while a semicolon or comma
    // would shift where the media type or the data begins.
    for (const QString &type : {u"text/html"_s, u"image/"_s, u"image/png\";x"_s, u"image/png; name=a"_s,
                                u"image/png,x"_s, u"application/octet-stream"_s, u""_s})
        EXPECT_FALSE(EmailHTMLTransformer::inlineImageSource(type, "x").has_value()) << type.toStdString();
}

// ---- Agreement with the plain rendering ----------------------------------------------

// Pieces that exercise the leading parts, terminators and quotes of every expression.
const QStringList &fragments()
{
    static const QStringList pieces{
        u"<script>"_s, u"</SCRIPT >"_s, u"<input "_s, u"<iNput/>"_s, u"</input>"_s, u"<frameset>"_s,
        u"</frame>"_s, u"< form"_s, u"</form>"_s, u">"_s, u"<"_s, u"\""_s, u"'"_s, u" "_s, u"\n"_s,
        u" srcset="_s, u" src="_s, u" background ="_s, u"//"_s, u"http:"_s, u"https://x"_s, u"url("_s,
        u")"_s, u" href="_s, u"href = '"_s, u"javascript:"_s, u"DATA:"_s, u"file:"_s, u" onclick="_s,
        u" onx ="_s, u"www.a.b"_s, u"<a "_s, u"</a>"_s, u"<style>"_s, u"</style>"_s, u"<link rel="_s,
        u"stylesheet"_s, u"<meta http-equiv="_s, u"refresh"_s, u"x"_s, u"cid:a"_s, u"."_s, u"\u00A0"_s,
        u"\u180E"_s, u"\u2028"_s, u"<img"_s, u" \u017Frc="_s, u" bac\u212Aground="_s, u"HTTP\u017F://"_s, u" on\u212A="_s};
    return pieces;
}

// Joins random pieces with nothing between them, so tags, quotes and attributes may open, nest or
// break off at will. The generator is taken by reference, so successive calls go on through one
// sequence.
QString randomDocument(QRandomGenerator &random, int pieces)
{
    QString html;
    for (int i = 0; i < pieces; ++i)
        html += fragments()[random.bounded(fragments().size())];
    return html;
}

TEST(EmailHTMLTransformerReference, RandomDocumentsRenderAsPlainExpressions)
{
    // The fixed seed gives the same documents on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 4000; ++round) {
        // Between 1 and 40 pieces, since bounded(40) gives 0 to 39.
        const QString html = randomDocument(random, 1 + random.bounded(40));
        for (const bool remote : {false, true}) {
            const auto expected = pelmar::test::referenceRender(html, remote);
            // Has to stop the test here, because the next line reads the optional. An empty one
            // means the engine gave up, so there is nothing to compare with.
            ASSERT_TRUE(expected.has_value());
            ASSERT_EQ(render(html, remote), *expected) << "remote " << remote << " html " << html.toStdString();
        }
        // The right side is an optional, and an empty one equals neither true nor false, so a
        // search the engine abandoned also fails the test.
        ASSERT_EQ(EmailHTMLTransformer::containsRemoteContent(html), pelmar::test::referenceContainsRemoteContent(html))
            << html.toStdString();
    }
}

TEST(EmailHTMLTransformerReference, HostileShapesRenderAsPlainExpressions)
{
    // The shapes that make a plain search quadratic, at a size the plain search still
    // finishes: the bounded search must give the same text.
    const QString shapes[] = {
        u"<input> text "_s.repeated(300) + u"<script>x</script>"_s,
        u"<a href=\"javascript:"_s.repeated(300) + u"\">"_s,
        u"<a href=javascript:x"_s.repeated(300),
        u"url('//x "_s.repeated(300) + u"')"_s,
        u"url(//x "_s.repeated(300),
        u" srcset=\"//"_s + u"ab//"_s.repeated(500),
        u" srcset='a"_s.repeated(300) + u"//b' x"_s,
        u"<script <script <script"_s.repeated(100) + u">"_s,
        u"<form><input></form></form><input>"_s.repeated(50),
    };
    for (const QString &html : shapes) {
        for (const bool remote : {false, true}) {
            const auto expected = pelmar::test::referenceRender(html, remote);
            ASSERT_TRUE(expected.has_value());
            // Not fatal, so the other shapes still run after a mismatch, and the message shows
            // just the first 60 characters of the body.
            EXPECT_EQ(render(html, remote), *expected) << html.left(60).toStdString();
        }
        EXPECT_EQ(EmailHTMLTransformer::containsRemoteContent(html), pelmar::test::referenceContainsRemoteContent(html));
    }
}

TEST(EmailHTMLTransformerHostileText, LoneSurrogatesAreReplacedNotFatal)
{
    // A high surrogate without its partner is not valid UTF-16, and the expression engine rejects
    // such a subject. That is why the expected text is written out here instead of coming from
    // referenceRender().
    const QString lone = QString(QChar(0xD800));
    const QString html = u"<p onclick=\"x\">"_s + lone + u" www.a.example <img src=\"https://t/p.gif\">"_s;
    // One U+FFFD takes the place of the surrogate, and the handler, the link and the remote image
    // around it are treated as in any other body.
    EXPECT_EQ(render(html, false),
              u"<p>\uFFFD <a href=\"https://www.a.example\" target=\"_blank\" rel=\"noopener noreferrer\">www.a.example</a> <img>"_s);
    // Detection has to cope with the same text, since a rejected search must not pass for "no
    // remote content".
    EXPECT_TRUE(EmailHTMLTransformer::containsRemoteContent(html));
}

TEST(EmailHTMLTransformerLarge, LongRunsAreStillSanitised)
{
    // A value long enough to exhaust the engine's backtracking if it were searched plainly,
    // followed by an event handler that must still go.
    const QString value = u"https://cdn.example/"_s + u"AbCd/e+="_s.repeated(800000);
    const QString html = u"<img srcset=\""_s + value + u" 2x\"><p onclick=\"x()\">www.tail.example</p>"_s;
    const QString out = render(html, false);
    // Checks both sides of the long value: the srcset is gone as a whole, and the paragraph behind
    // it has lost its handler and gained its link.
    EXPECT_EQ(out, u"<img><p><a href=\"https://www.tail.example\" target=\"_blank\" rel=\"noopener noreferrer\">www.tail.example</a></p>"_s);
    EXPECT_TRUE(EmailHTMLTransformer::containsRemoteContent(html));
}

TEST(EmailHTMLTransformerLarge, FiveMegabyteNewsletterKeepsEveryLink)
{
    // Each block yields two new links, the story URL and the www address. The anchor already
    // present has no URL as its text and no target attribute, so it adds nothing to the count
    // below.
    const QString block =
        u"<tr><td style=\"padding:8px\"><img src=\"https://img.example/p.png\" alt=\"\"><p>Read more at "_s
        u"https://news.example/story?id=42 or www.news.example.</p><a href=\"https://news.example/x\">x</a></td></tr>\n"_s;
    // The division rounds down, and the extra copy brings the text above 5 * 1024 * 1024
    // characters.
    const int copies = int(5 * 1024 * 1024 / block.size()) + 1;
    const QString html = u"<table>"_s + block.repeated(copies) + u"</table>"_s;
    const QString out = render(html, false);
    EXPECT_EQ(out.count(u"target=\"_blank\""_s), 2 * copies);
    // That host occurs only in the remote src, so zero hits means each of those attributes was
    // removed.
    EXPECT_EQ(out.count(u"img.example"_s), 0);
}

// Where two texts of many megabytes part, with a little of each, or nothing when they are
// equal: a failed comparison then reports in a line, not in megabytes.
QString firstDifference(const QString &actual, const QString &expected)
{
    // Bounds the scan by the shorter text, so neither is read past its end.
    const qsizetype common = std::min(actual.size(), expected.size());
    qsizetype at = 0;
    while (at < common && actual[at] == expected[at])
        ++at;
    // Equal content up to `common` is not enough, as one text may continue. In that case the
    // report below shows an empty piece for the shorter one. The null string returned here
    // compares equal to the empty one the callers expect.
    if (at == common && actual.size() == expected.size())
        return {};
    // The excerpts are appended after the arg() calls, so a "%1" inside a body is not taken for a
    // placeholder.
    return u"at %1 of %2/%3: \""_s.arg(at).arg(actual.size()).arg(expected.size()) + actual.mid(at, 60) + u"\" instead of \""_s
        + expected.mid(at, 60) + u"\""_s;
}

TEST(EmailHTMLTransformerLarge, BodyAboveTheHeapRendersAsItsPartsAgainAndAgain)
{
    // Above 32 MB of text the buffers are mapped blocks of their own, reused from one
    // rendering to the next: every rendering must give the text the parts give on their
    // own, whatever an earlier one left in them.
    const QHash<QString, QString> sources{{u"cid:logo@x.example"_s, kPNG}};
    // Combines the work of several passes: a remote CSS url, background and srcset to remove, an
    // inline reference to fill in, a handler, an unsafe link and two addresses to link.
    const QString block =
        u"<tr><td style=\"background:url('https://cdn.example/bg.png')\" background=\"https://cdn.example/b.png\">"_s
        u"<img src=\"cid:logo@x.example\" srcset=\"https://img.example/p@2x.png 2x\" onclick=\"x()\">"_s
        u"<p>Read https://news.example/story?id=42 or www.news.example.</p>"_s
        u"<a href=\"javascript:alert(1)\">x</a></td></tr>\n"_s;
    const QString other = u"<p onmouseover=\"y()\">plain text, then www.other.example and a tail</p>\n"_s;
    // 18 * 1024 * 1024 UTF-16 units take two bytes each, about 36 MB, which is over the 32 MB
    // mark.
    const int copies = int(18 * 1024 * 1024 / block.size()) + 1;
    const QString body = block.repeated(copies);
    // Repeating the rendering of one block is valid only because the block closes its tags, quotes
    // and anchor, so that no match or open anchor reaches into the next copy. A changed block has
    // to keep that property.
    const QString expected = EmailHTMLTransformer::render(block, sources, false).repeated(copies);
    // The second round gets the same input after the first has used the buffers, so anything
    // carried over would show up as a difference.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(firstDifference(EmailHTMLTransformer::render(body, sources, false), expected), u""_s) << round;
    // About 34 MB, still above the mark but shorter than the body before it, so remains of the
    // earlier text could lie beyond the new end.
    const int otherCopies = int(17 * 1024 * 1024 / other.size()) + 1;
    // Uses other content and the other remote setting, so leftovers from the first body could not
    // pass for correct output.
    ASSERT_EQ(firstDifference(EmailHTMLTransformer::render(other.repeated(otherCopies), sources, true),
                              EmailHTMLTransformer::render(other, sources, true).repeated(otherCopies)),
              u""_s);
}

} // namespace
