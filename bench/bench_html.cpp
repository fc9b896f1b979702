// Benchmarks of message bodies: rendering newsletter-style HTML of 1 and 5 MB and hostile
// shapes at two sizes (MB/s of body text, one byte per ASCII character; equal rates mean
// linear time), the plain-text linkifier, and RTF write and read of a 200 KB document.
#include "support/html/EmailHTMLTransformer.h"
#include "support/html/MessageLinkifier.h"
#include "support/richtext/RichTextAttributes.h"
#include "support/richtext/RtfReader.h"
#include "support/richtext/RtfWriter.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using namespace Qt::StringLiterals;

// Text documents need fonts, which need a GUI application; made once, offscreen.
void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pelmar_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// A marketing newsletter: a style block, nested layout tables with inline styles, remote
// and inline images, tracked links, and paragraphs with bare addresses.
QString newsletter(qsizetype bytes)
{
    const QString head =
        u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style type=\"text/css\">"
        u"body{margin:0;padding:0}.hero{background:url('https://cdn.example.com/hero.jpg') no-repeat}"
        u"@media only screen and (max-width:600px){.col{width:100%!important}}</style></head>"
        u"<body style=\"background-color:#f4f4f4\"><center><table role=\"presentation\" width=\"100%\">"_s;
    const QString block =
        u"<tr><td class=\"col\" style=\"padding:24px 32px;font-family:Helvetica,Arial,sans-serif;font-size:16px;"
        u"line-height:24px;color:#333333\" background=\"https://cdn.example.com/bg.png\">"
        u"<a href=\"https://click.example.com/ls/click?upn=aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789\" target=\"_blank\">"
        u"<img src=\"https://img.example.com/story.jpg\" srcset=\"https://img.example.com/story@2x.jpg 2x\" "
        u"width=\"536\" alt=\"Story\" style=\"display:block;border:0\"></a>"
        u"<h2 style=\"margin:16px 0 8px\">Five stories worth your time</h2>"
        u"<p>Our editors read the week so you do not have to. Read the full piece at "
        u"https://news.example.com/2024/06/11/story-of-the-week?utm_source=newsletter&amp;utm_medium=email "
        u"or browse www.news.example.com for the archive. Questions? Write to us any time.</p>"
        u"<img src=\"cid:logo@news.example.com\" width=\"120\" alt=\"Logo\">"
        u"<p style=\"font-size:12px;color:#999999\">You are receiving this because you subscribed. "
        u"<a href=\"https://news.example.com/unsubscribe?id=42\" style=\"color:#999999\">Unsubscribe</a></p>"
        u"</td></tr>\n"_s;
    QString html = head;
    html.reserve(bytes + block.size());
    while (html.size() < bytes) // ASCII: one character per byte of the received body
        html += block;
    html += u"</table></center></body></html>"_s;
    return html;
}

void BM_EmailHTMLTransformerRenderNewsletter(benchmark::State &state)
{
    const QString html = newsletter(state.range(0) * 1024 * 1024);
    const QHash<QString, QString> sources{{u"cid:logo@news.example.com"_s, u"data:image/png;base64,iVBORw0KGgo="_s}};
    const bool remote = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pelmar::EmailHTMLTransformer::render(html, sources, remote));
    state.SetBytesProcessed(state.iterations() * html.size());
}
BENCHMARK(BM_EmailHTMLTransformerRenderNewsletter)
    ->ArgsProduct({{1, 5}, {0, 1}})
    ->ArgNames({"MB", "remote"})
    ->Unit(benchmark::kMillisecond);

// Rendering time against body size: 1, 5 and 20 MB in turns, each round in a new order.
// Each time ratio divided by its size ratio is 1.0 for linear time; the targets are
// medians of at most 1.10 for both steps and at least 50 MB/s at 5 MB ("meets" is 1 when
// all three hold). ratio_*_p25 and ratio_*_p75 give each ratio's spread.
void BM_EmailHTMLTransformerLinearity(benchmark::State &state)
{
    const QHash<QString, QString> sources{{u"cid:logo@news.example.com"_s, u"data:image/png;base64,iVBORw0KGgo="_s}};
    const QString small = newsletter(1 * 1024 * 1024);
    const QString medium = newsletter(5 * 1024 * 1024);
    const QString large = newsletter(20 * 1024 * 1024);
    const auto render = [&](const QString &html) {
        const double start = pelmar::bench::threadSeconds();
        benchmark::DoNotOptimize(pelmar::EmailHTMLTransformer::render(html, sources, false));
        return pelmar::bench::threadSeconds() - start;
    };
    const double size5to1 = double(medium.size()) / double(small.size());
    const double size20to5 = double(large.size()) / double(medium.size());
    pelmar::bench::PairedRatio ratio5to1, ratio20to5;
    pelmar::bench::sampleUntilSettled(state, {&ratio5to1, &ratio20to5}, [&](size_t round) {
        static constexpr int orders[6][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}};
        const QString *bodies[] = {&small, &medium, &large};
        double seconds[3] = {};
        for (const int which : orders[round % 6])
            seconds[which] = render(*bodies[which]);
        ratio5to1.add(seconds[1], seconds[0] * size5to1);
        ratio20to5.add(seconds[2], seconds[1] * size20to5);
    }, {.minimum = 12, .maximum = 400, .tolerance = 0.03, .budget = std::chrono::seconds(90)});
    const pelmar::bench::MedianTime &t1 = ratio5to1.denominator();
    const double rate5 = pelmar::bench::mebibytesPerSecond(medium.size(), ratio5to1.numerator());
    state.counters["MBps_1MB"] = double(small.size()) * size5to1 / (1024.0 * 1024.0) / t1.seconds();
    state.counters["MBps_5MB"] = rate5;
    state.counters["MBps_20MB"] = pelmar::bench::mebibytesPerSecond(large.size(), ratio20to5.numerator());
    ratio5to1.report(state, "ratio_5_1");
    ratio20to5.report(state, "ratio_20_5");
    state.counters["meets"] = ratio5to1.median() <= 1.10 && ratio20to5.median() <= 1.10 && rate5 >= 50.0 ? 1 : 0;
}
BENCHMARK(BM_EmailHTMLTransformerLinearity)->Iterations(1)->Unit(benchmark::kSecond);

// Shapes that a plain left-to-right search handles in quadratic time.
QString hostile(int shape, qsizetype bytes)
{
    static const QString units[] = {
        u"<input> lone tag and text "_s,
        u"<a href=\"javascript:alert(1) "_s,
        u"url('//tracker.example/x "_s,
        u"ab//"_s, // one long srcset value
        u"<script <iframe "_s,
        u"                "_s, // a long run of white space before an event handler
    };
    const QString &unit = units[shape];
    QString html = shape == 3 ? u"<img srcset=\""_s : QString();
    while (html.size() < bytes)
        html += unit;
    html += shape == 5 ? u"onclick=\"x()\">"_s : u">"_s;
    return html;
}

void BM_EmailHTMLTransformerRenderHostile(benchmark::State &state)
{
    const QString html = hostile(int(state.range(0)), state.range(1) * 1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(pelmar::EmailHTMLTransformer::render(html, {}, false));
    state.SetBytesProcessed(state.iterations() * html.size());
}
BENCHMARK(BM_EmailHTMLTransformerRenderHostile)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 4}})
    ->ArgNames({"shape", "MB"})
    ->Unit(benchmark::kMillisecond);

void BM_MessageLinkifierPlainText(benchmark::State &state)
{
    ensureGuiApplication();
    const QString line = u"Read the docs (https://docs.example.com/start) or the Guide<https://docs.example.com/g> "
                         u"and mail help@example.com; see www.example.com/faq.\n"_s;
    QString text;
    while (text.size() < state.range(0) * 1024 * 1024)
        text += line;
    for (auto _ : state)
        benchmark::DoNotOptimize(pelmar::MessageLinkifier::attributedString(text, 13));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_MessageLinkifierPlainText)->Arg(1)->ArgName("MB")->Unit(benchmark::kMillisecond);

// The linkifier against its floor, measured in the same run: a document holding the same
// text, built with one insertion and no undo, in turns with ours. The target is "ratio"
// (the median of the pairs) at most 5.
void BM_MessageLinkifierVsDocumentFloor(benchmark::State &state)
{
    ensureGuiApplication();
    const QString line = u"Read the docs (https://docs.example.com/start) or the Guide<https://docs.example.com/g> "
                         u"and mail help@example.com; see www.example.com/faq.\n"_s;
    QString text;
    while (text.size() < 1024 * 1024)
        text += line;
    QTextCharFormat body;
    body.setFont(pelmar::RichTextAttributes::systemFont(13));
    body.setForeground(pelmar::RichTextAttributes::textColor());
    const auto floor = [&] {
        QTextDocument document;
        document.setUndoRedoEnabled(false);
        QTextCursor cursor(&document);
        cursor.insertText(text, body);
        benchmark::DoNotOptimize(document.characterCount());
    };
    const auto ours = [&] { benchmark::DoNotOptimize(pelmar::MessageLinkifier::attributedString(text, 13)); };
    pelmar::bench::PairedRatio ratio;
    pelmar::bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        ratio.add(pelmar::bench::timed(ours, floor, round));
    }, {.minimum = 12, .maximum = 200, .tolerance = 0.02, .budget = std::chrono::seconds(30)});
    state.counters["floor_ms"] = ratio.denominator().seconds() * 1000;
    state.counters["ours_ms"] = ratio.numerator().seconds() * 1000;
    ratio.report(state, "ratio");
    state.counters["meets"] = ratio.median() <= 5.0 ? 1 : 0;
}
BENCHMARK(BM_MessageLinkifierVsDocumentFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// About 200 KB of composer text: paragraphs of mixed runs, links and non-Latin text.
std::unique_ptr<QTextDocument> composerDocument()
{
    ensureGuiApplication();
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor cursor(doc.get());
    QTextCharFormat plain, bold, italicRed, big;
    bold.setFontWeight(QFont::Bold);
    italicRed.setFontItalic(true);
    italicRed.setForeground(QColor(0xCC, 0, 0));
    big.setFontPointSize(18);
    const QTextCharFormat link = pelmar::RichTextAttributes::linkStyling(u"https://example.com/page?id=7"_s);
    while (doc->characterCount() < 88 * 1024) { // about 200 KB of RTF
        cursor.insertText(u"Thanks for the notes from Thursday. "_s, plain);
        cursor.insertText(u"The launch moves to May"_s, bold);
        cursor.insertText(u" \u2014 see "_s, plain);
        cursor.insertText(u"the plan"_s, link);
        cursor.insertText(u", and the Gr\u00FC\u00DFe from the \u6771\u4EAC team "_s, italicRed);
        cursor.insertText(u"are in the deck."_s, big);
        cursor.insertBlock();
    }
    return doc;
}

void BM_RtfWrite(benchmark::State &state)
{
    const auto doc = composerDocument();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray rtf = pelmar::RtfWriter::write(*doc);
        bytes = rtf.size();
        benchmark::DoNotOptimize(rtf);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rtf_KB"] = double(bytes) / 1024;
}
BENCHMARK(BM_RtfWrite)->Unit(benchmark::kMillisecond);

void BM_RtfRead(benchmark::State &state)
{
    const QByteArray rtf = pelmar::RtfWriter::write(*composerDocument());
    for (auto _ : state)
        benchmark::DoNotOptimize(pelmar::RtfReader::read(rtf));
    state.SetBytesProcessed(state.iterations() * rtf.size());
    state.counters["rtf_KB"] = double(rtf.size()) / 1024;
}
BENCHMARK(BM_RtfRead)->Unit(benchmark::kMillisecond);

} // namespace
