// Benchmarks of the message content helpers: normalising received header texts (items/s)
// and building a 5 MB outgoing message with attachments (MB/s of message written, and its
// time against Qt's base64 of the same files).
#include "support/mime/MIMEBuilder.h"
#include "support/mime/MailTextNormalizer.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QRandomGenerator>
#include <QString>

namespace {

using namespace Qt::StringLiterals;

// Header values and previews in the states providers deliver them.
const QList<QString> &plainHeaders()
{
    // The list is built on the first call and kept until the program ends, so callers can hold the
    // reference. Its callers fetch it before their timing loop starts, which leaves the building
    // out of the figures.
    static const QList<QString> texts{
        u"Re: Quarterly planning meeting - agenda for Thursday"_s,
        u"Your order #112-4459871-2203 has shipped"_s,
        u"John Smith <john.smith@example.com>, Mary Jones <mary@example.org>"_s,
        u"[dev-list] [PATCH v3 1/7] net: fix the refcount leak in the error path"_s,
        u"Invoice 2024-0117 from Northwind Traders is ready"_s,
        u"Hi team, attached are the notes from today's call. Please review the action items before Friday and reply with any corrections."_s,
        u"noreply@notifications.example.com"_s,
        u"Weekly digest: 14 new posts in General"_s,
    };
    return texts;
}

// The texts cover both encodings, B and Q, in either letter case and in several charsets. One has
// two encoded words with only a space between them, which RFC 2047 says to drop; others have plain
// text before or after the encoded word.
const QList<QString> &encodedWordHeaders()
{
    static const QList<QString> texts{
        u"=?UTF-8?B?w4lsw6hyZSBkdSBwcm9qZXQgwqsgUGVsbWFyIMK7?="_s,
        u"=?ISO-8859-1?Q?R=E9union_d=27=E9quipe_=E0_10h?="_s,
        u"=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?= =?utf-8?q?_und_Berlin?="_s,
        u"=?UTF-8?B?5pel5pys6Kqe44Gu5Lu25ZCN44Gn44GZ?="_s,
        u"Re: =?windows-1252?Q?=93Budget=94_review_=96_final?="_s,
        u"=?utf-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?= <ivan@example.ru>"_s,
        u"=?UTF-8?Q?Zo=C3=AB_=C3=9Cnal?= <zoe@example.com>"_s,
        u"Fwd: =?iso-8859-1?q?Caf=E9?= menu"_s,
    };
    return texts;
}

// UTF-8 bytes read as Windows-1252 give such texts: é is C3 A9 in UTF-8 and turns into U+00C3
// U+00A9. The Paulo text went through this twice, while in the all-capitals name the same letters
// are genuine and start no UTF-8 sequence. Two texts carry HTML character references instead.
const QList<QString> &mojibakeHeaders()
{
    static const QList<QString> texts{
        u"Caf\u00C3\u00A9 r\u00C3\u00A9union \u00C3\u00A0 10h"_s,
        u"It\u00E2\u20AC\u2122s done \u00E2\u20AC\u201D thanks!"_s,
        u"\u00F0\u0178\u017D\u2030 Party on Friday"_s,
        u"M\u00C3\u00BCnchen \u00E2\u20AC\u201C Stra\u00C3\u0178e"_s,
        u"Tom &amp; Jerry &lt;3 &#8220;quoted&#8221;&nbsp;text"_s,
        u"S\u00C3\u0192\u00C2\u00A3o Paulo"_s,
        u"JO\u00C3O \u00C2NGELO"_s,
        u"R&#233;sum&#xE9; &#x1F600;"_s,
    };
    return texts;
}

void runNormalize(benchmark::State &state, const QList<QString> &texts)
{
    for (auto _ : state) {
        for (const QString &text : texts)
            benchmark::DoNotOptimize(pelmar::MailTextNormalizer::normalize(text));
    }
    // One iteration covers the whole list, so 1000 iterations over 8 texts count as 8000 items.
    // That keeps the rates of lists of different length comparable.
    state.SetItemsProcessed(state.iterations() * texts.size());
}

void BM_NormalizeHeaders_Mixed(benchmark::State &state)
{
    // Static, because the library may call a benchmark function several times while it looks for a
    // suitable iteration count; the three lists are joined only once.
    static const QList<QString> all = plainHeaders() + encodedWordHeaders() + mojibakeHeaders();
    runNormalize(state, all);
}
BENCHMARK(BM_NormalizeHeaders_Mixed);

void BM_NormalizeHeaders_PlainASCII(benchmark::State &state) { runNormalize(state, plainHeaders()); }
BENCHMARK(BM_NormalizeHeaders_PlainASCII);

void BM_NormalizeHeaders_EncodedWords(benchmark::State &state) { runNormalize(state, encodedWordHeaders()); }
BENCHMARK(BM_NormalizeHeaders_EncodedWords);

void BM_NormalizeHeaders_MojibakeAndReferences(benchmark::State &state) { runNormalize(state, mojibakeHeaders()); }
BENCHMARK(BM_NormalizeHeaders_MojibakeAndReferences);

// The seed makes the generated words repeat from run to run, and callers pass a different one for
// each file so that the contents differ.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A reply with about 5 MB of files: an inline logo and three attachments, sizes not
// multiples of 3.
pelmar::OutgoingMessage message5MB()
{
    pelmar::OutgoingMessage message;
    message.to = u"Ann Example <ann@example.com>, bob@example.org"_s;
    message.cc = u"\"Doe, Jane\" <jane@example.com>"_s;
    message.bcc = u"archive@example.com"_s;
    message.subject = u"Quarterly r\u00E9sum\u00E9 and figures"_s;
    QString body;
    for (int i = 0; i < 200; ++i)
        body += u"Line %1 of the plain-text body, with a little text on it.\r\n"_s.arg(i);
    message.body = body;
    // The image's `cid:logo` must match the last field of the logo.png attachment below, which
    // ties the inline picture to the HTML.
    message.bodyHTML = u"<html><body>"_s + QString(body).replace(u"\r\n"_s, u"<br>"_s) + u"<img src=\"cid:logo\"></body></html>"_s;
    message.inReplyTo = u"<CAF1234@mail.example.com>"_s;
    // Divided by 3 the sizes leave 1, 2, 2 and 2 bytes over, so the base64 of each file ends in
    // padding and the encoder's tail handling is part of the work.
    message.attachments = {
        {QUuid::createUuid(), u"logo.png"_s, u"image/png"_s, randomBytes(48 * 1024 + 1, 1), u"logo"_s},
        {QUuid::createUuid(), u"report.pdf"_s, u"application/pdf"_s, randomBytes(3 * 1024 * 1024 + 2, 2), std::nullopt},
        {QUuid::createUuid(), u"data.zip"_s, u"application/zip"_s, randomBytes(1900 * 1024 + 1, 3), std::nullopt},
        {QUuid::createUuid(), u"notes.txt"_s, u"text/plain"_s, QByteArray(20 * 1024, 'n'), std::nullopt},
    };
    return message;
}

QByteArray buildMessage(const pelmar::OutgoingMessage &message)
{
    return pelmar::MIMEBuilder::mimeMessageData(u"me@example.com"_s, message, pelmar::MIMEBuilder::BccHeader::Include);
}

void BM_BuildMessage5MB(benchmark::State &state)
{
    // Made before the loop, so that generating the files and texts is not timed.
    const pelmar::OutgoingMessage message = message5MB();
    // Holds the size from the latest iteration, which then stands for every iteration in the byte
    // rate.
    qsizetype written = 0;
    for (auto _ : state) {
        const QByteArray data = buildMessage(message);
        written = data.size();
        benchmark::DoNotOptimize(data.constData());
    }
    state.SetBytesProcessed(state.iterations() * written);
    state.counters["message_MB"] = double(written) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildMessage5MB)->Unit(benchmark::kMillisecond);

// The whole message against its floor, measured in the same run: Qt's base64 of the same
// attachment bytes, each into a buffer of its own, with no line breaks, headers or texts.
// The target is "ratio" (the median of the pairs' message over floor, processor time,
// taken in turns) at most 1.0.
void BM_BuildMessage5MBVsBase64Floor(benchmark::State &state)
{
    const pelmar::OutgoingMessage message = message5MB();
    // One round encodes 5,160,964 bytes into 6,881,292 characters. Each result is handed to
    // DoNotOptimize so that the compiler cannot drop the encoding.
    const auto floor = [&] {
        for (const pelmar::MailAttachment &attachment : message.attachments) {
            const QByteArray encoded = attachment.data.toBase64();
            benchmark::DoNotOptimize(encoded.constData());
        }
    };
    const auto ours = [&] {
        const QByteArray data = buildMessage(message);
        benchmark::DoNotOptimize(data.constData());
    };
    pelmar::bench::PairedRatio ratio;
    // `ratio` is passed by pointer and filled by the callback, so the stop test sees each new
    // pair. With the minimum of 20 pairs the interval runs from sorted[5] to sorted[15]; at a
    // median of 0.90 both must lie between 0.882 and 0.918.
    pelmar::bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        // `ours` comes first and is therefore the numerator. The pair keeps this order on odd
        // rounds too, when the floor runs first.
        ratio.add(pelmar::bench::timed(ours, floor, round));
    }, {.minimum = 20, .maximum = 600, .tolerance = 0.02, .budget = std::chrono::seconds(30)});
    // These are medians of each side on its own, so their quotient can differ slightly from
    // "ratio", the median of the quotients.
    state.counters["floor_ms"] = ratio.denominator().seconds() * 1000;
    state.counters["ours_ms"] = ratio.numerator().seconds() * 1000;
    ratio.report(state, "ratio");
    // Looks at the median alone; the "settled" counter tells whether the interval was narrow
    // enough to rely on it.
    state.counters["meets"] = ratio.median() <= 1.0 ? 1 : 0;
}
// A single iteration, because the sampling loop inside already repeats the work; more would repeat
// the whole sampling. The time the library prints is therefore that of all rounds together.
BENCHMARK(BM_BuildMessage5MBVsBase64Floor)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
