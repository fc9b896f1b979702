// Benchmark of opening a 5 MB HTML message in the reader's HTML body view (the real web
// engine, offscreen): from handing the view the body to the page's load finishing, which
// covers rendering the body safe, serving it through the message scheme and the engine's
// parse and first layout.
#include "views/reader/EmailHTMLView.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype bodyBytes = 5 * 1024 * 1024;

// A newsletter: layout tables with inline styles, remote and inline images, tracked links
// and paragraphs with bare addresses, repeated up to the size.
QString newsletter(qsizetype bytes)
{
    const QString head =
        u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style type=\"text/css\">"
        u"body{margin:0;padding:0}@media only screen and (max-width:600px){.col{width:100%!important}}</style>"
        u"</head><body style=\"background-color:#f4f4f4\"><center><table role=\"presentation\" width=\"100%\">"_s;
    const QString block =
        u"<tr><td class=\"col\" style=\"padding:24px 32px;font-family:Helvetica,Arial,sans-serif;font-size:16px;"
        u"line-height:24px;color:#333333\">"
        u"<a href=\"https://click.example.com/ls/click?upn=aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789\" target=\"_blank\">"
        u"<img src=\"https://img.example.com/story.jpg\" width=\"536\" alt=\"Story\" style=\"display:block;border:0\"></a>"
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

// Hands the view its inputs and waits for the page to finish loading; false on a failed
// load or when nothing finishes within a minute.
bool open(pelmar::EmailHTMLView &view, const pelmar::EmailHTMLInputs &inputs)
{
    QEventLoop loop;
    bool finished = false;
    bool ok = false;
    const auto connection = QObject::connect(&view, &pelmar::EmailHTMLView::loadFinished, &loop, [&](bool success) {
        finished = true;
        ok = success;
        loop.quit();
    });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    view.setContent(inputs);
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    return finished && ok;
}

void BM_OpenHTMLMessage5MB(benchmark::State &state)
{
    pelmar::EmailHTMLView view;
    if (!view.webView()) {
        state.SkipWithError("the message body scheme is not registered");
        return;
    }
    view.resize(760, 640);
    view.show();
    const QString html = newsletter(bodyBytes);
    // The engine's start and the first page are paid once per program run, not per message.
    if (!open(view, {u"<p>warm-up</p>"_s, {}, false, 1.0})) {
        state.SkipWithError("the warm-up page did not load");
        return;
    }
    int opened = 0;
    for (auto _ : state) {
        // Another message each time: the same body under a different comment, so the view
        // cannot keep the page it has.
        pelmar::EmailHTMLInputs inputs{html + u"<!-- %1 -->"_s.arg(++opened), {}, false, 1.0};
        QElapsedTimer timer;
        timer.start();
        if (!open(view, inputs)) {
            state.SkipWithError("the message did not load");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["MB"] = double(bodyBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenHTMLMessage5MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

} // namespace
