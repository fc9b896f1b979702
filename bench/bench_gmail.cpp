// Benchmarks of Gmail message decoding: a full-format thread of 50 messages and a page of
// 50 metadata answers, from JSON bytes to MailMessage (messages/s).
#include "services/gmail/GmailMessageDecoder.h"
#include "services/gmail/GmailWireRecords.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace {

using namespace pelmar;

// Also the number of metadata answers in a page, and the item count per iteration of the thread
// benchmark.
constexpr int messagesPerThread = 50;
// A fixed moment handed to every decode, so that the input does not change with the clock.
const Date decodingTime = Date::fromSecondsSinceReferenceDate(760'000'000);

// The URL alphabet uses - and _ in place of + and /, and the closing = signs are left out: the 4
// bytes of "deep" become 6 characters, not 8. The result is plain ASCII, so Latin-1 loses nothing.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject header(const QString &name, const QString &value)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}

// Headers as Gmail delivers them for a real message: routing lines first, then the ones read.
QJsonArray headers(int i)
{
    QJsonArray list;
    // Each arg() fills the lowest marker left, and %1 stands in the text twice. For hop 2 of
    // message 7 both host names become mail-2, the id x7 and the time 10:12:00.
    for (int hop = 0; hop < 6; ++hop)
        list.append(header(QStringLiteral("Received"),
                           QStringLiteral("from mail-%1.example.net (mail-%1.example.net [203.0.113.%2]) by "
                                          "mx.google.com with ESMTPS id x%3; Tue, 5 Mar 2024 10:%4:00 -0800")
                               .arg(hop)
                               .arg(hop + 10)
                               .arg(i)
                               .arg(10 + hop)));
    list.append(header(QStringLiteral("DKIM-Signature"), QStringLiteral("v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; ") + QString(180, QLatin1Char('b'))));
    // Messages 0, 3, 6 and so on have an encoded word as sender name, the others a quoted one, so
    // a thread exercises both forms.
    list.append(header(QStringLiteral("From"), i % 3 == 0 ? QStringLiteral("=?UTF-8?B?w4lsaXNlIE3DvGxsZXI=?= <elise@example.com>")
                                                          : QStringLiteral("\"Jordan Park\" <jordan.park@example.org>")));
    list.append(header(QStringLiteral("To"), QStringLiteral("Person <person@example.com>, Team <team@example.com>")));
    list.append(header(QStringLiteral("Cc"), QStringLiteral("archive@example.com")));
    // The subject combines an encoded word with an HTML reference. The quarter cycles from 1 to 4:
    // message 5 gives 5 % 4 + 1 = 2.
    list.append(header(QStringLiteral("Subject"), QStringLiteral("Re: =?UTF-8?Q?Planung_f=C3=BCr_Q%1?= &amp; budget").arg(i % 4 + 1)));
    // The remainder keeps the minutes between 10 and 59, two digits and valid for any index from 0
    // up: message 49 gives 59, message 50 would give 10 again.
    list.append(header(QStringLiteral("Date"), QStringLiteral("Tue, 5 Mar 2024 10:%1:00 -0800").arg(10 + i % 50)));
    list.append(header(QStringLiteral("Message-ID"), QStringLiteral("<CA+%1-thread@mail.example.com>").arg(i)));
    list.append(header(QStringLiteral("MIME-Version"), QStringLiteral("1.0")));
    list.append(header(QStringLiteral("Content-Type"), QStringLiteral("multipart/mixed; boundary=\"000000000000abc\"")));
    return list;
}

QJsonObject textPart(const QString &mimeType, const QByteArray &text)
{
    // "size" counts the bytes before encoding, while "data" holds the base64url text, about a
    // third longer.
    return QJsonObject{
        {QStringLiteral("partId"), QStringLiteral("0.0")},
        {QStringLiteral("mimeType"), mimeType},
        {QStringLiteral("filename"), QString()},
        {QStringLiteral("headers"),
         QJsonArray{header(QStringLiteral("Content-Type"), mimeType + QStringLiteral("; charset=\"UTF-8\""))}},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), text.size()}, {QStringLiteral("data"), base64Url(text)}}},
    };
}

// Builds one message as a tree: a mixed top part holding an alternative of plain text and HTML, an
// inline image and a PDF. The index varies the ids, times, sender, subject and file name, while
// the two bodies are the same in every message.
QJsonObject fullMessage(int i)
{
    QByteArray plain;
    for (int line = 0; line < 40; ++line)
        plain += "Thanks for the update on the rollout. Line " + QByteArray::number(line)
            + " of the reply, with a few more words to make it realistic.\r\n";
    QByteArray html = "<html><body><div dir=\"ltr\">";
    for (int line = 0; line < 40; ++line)
        html += "<p>Thanks for the update on the rollout. Line " + QByteArray::number(line) + " &amp; more.</p>";
    // Refers to the image part below, whose Content-ID has the same name in angle brackets.
    html += "<img src=\"cid:logo@example\"></div></body></html>";

    // A container has no "data" of its own; its text is in the child parts, so a reader has to
    // descend to find it.
    const QJsonObject alternative{
        {QStringLiteral("partId"), QStringLiteral("0")},
        {QStringLiteral("mimeType"), QStringLiteral("multipart/alternative")},
        {QStringLiteral("filename"), QString()},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), 0}}},
        {QStringLiteral("parts"), QJsonArray{textPart(QStringLiteral("text/plain"), plain),
                                              textPart(QStringLiteral("text/html"), html)}},
    };
    // The picture travels inside the JSON: 600 bytes become 800 characters, which the floor
    // benchmark decodes along with the texts.
    const QJsonObject logo{
        {QStringLiteral("partId"), QStringLiteral("1")},
        {QStringLiteral("mimeType"), QStringLiteral("image/png")},
        {QStringLiteral("filename"), QString()},
        {QStringLiteral("headers"), QJsonArray{header(QStringLiteral("Content-ID"), QStringLiteral("<logo@example>"))}},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), 600}, {QStringLiteral("data"), base64Url(QByteArray(600, '\x42'))}}},
    };
    // Here the body holds only an attachment id and a size, no "data", so the 182344 bytes are
    // neither in the JSON nor decoded by the floor.
    const QJsonObject pdf{
        {QStringLiteral("partId"), QStringLiteral("2")},
        {QStringLiteral("mimeType"), QStringLiteral("application/pdf")},
        {QStringLiteral("filename"), QStringLiteral("Quarterly report %1.pdf").arg(i)},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("attachmentId"), QStringLiteral("ANGjdJ8") + QString(120, QLatin1Char('x'))},
                                             {QStringLiteral("size"), 182344}}},
    };
    // The id is "18e1" plus the index as 12 hexadecimal digits, so message 10 is 18e100000000000a.
    // The thread id is the same for all messages and must match the one in threadJson(). Times are
    // milliseconds written as a string, one minute apart, computed in 64 bits because they exceed
    // a 32-bit integer.
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("18e1%1").arg(i, 12, 16, QLatin1Char('0'))},
        {QStringLiteral("threadId"), QStringLiteral("18e1000000000000")},
        {QStringLiteral("labelIds"), QJsonArray{QStringLiteral("INBOX"), QStringLiteral("IMPORTANT"),
                                                 QStringLiteral("CATEGORY_PERSONAL"), QStringLiteral("UNREAD")}},
        {QStringLiteral("snippet"), QStringLiteral("Thanks for the update on the rollout. Line 0 of the reply, with a few more words &amp; more")},
        {QStringLiteral("historyId"), QStringLiteral("8812345")},
        {QStringLiteral("internalDate"), QString::number(1'709'661'000'000LL + qint64(i) * 60'000)},
        {QStringLiteral("sizeEstimate"), 190000},
        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("partId"), QString()},
                                                {QStringLiteral("mimeType"), QStringLiteral("multipart/mixed")},
                                                {QStringLiteral("filename"), QString()},
                                                {QStringLiteral("headers"), headers(i)},
                                                {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), 0}}},
                                                {QStringLiteral("parts"), QJsonArray{alternative, logo, pdf}}}},
    };
}

// The metadata format: the five requested headers on the top part, no bodies.
QJsonObject metadataMessage(int i)
{
    // Starts from the full message so that ids, labels, snippet and internalDate are the same;
    // only the payload is exchanged below.
    QJsonObject message = fullMessage(i);
    QJsonArray selected;
    // The loop variable is a QJsonValue by value because the array's iterator yields a proxy. Of
    // the 15 headers 5 pass, in their original order; Date is not among them, which leaves
    // internalDate as the message's time.
    for (const QJsonValue value : headers(i)) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (name == QLatin1String("From") || name == QLatin1String("To") || name == QLatin1String("Cc")
            || name == QLatin1String("Subject") || name == QLatin1String("Message-ID"))
            selected.append(value);
    }
    // insert() replaces the value under an existing key, so the old payload goes away together
    // with its parts and bodies.
    message.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("partId"), QString()},
                                                          {QStringLiteral("mimeType"), QStringLiteral("multipart/mixed")},
                                                          {QStringLiteral("headers"), selected}});
    return message;
}

const QByteArray &threadJson()
{
    // The lambda runs once, on the first call, and both thread benchmarks then read the same
    // bytes. They call this before timing, so building and writing the JSON is not measured.
    static const QByteArray json = [] {
        QJsonArray messages;
        for (int i = 0; i < messagesPerThread; ++i)
            messages.append(fullMessage(i));
        return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("18e1000000000000")},
                                         {QStringLiteral("historyId"), QStringLiteral("8812345")},
                                         {QStringLiteral("messages"), messages}})
            .toJson(QJsonDocument::Compact);
    }();
    return json;
}

const QList<QByteArray> &metadataAnswers()
{
    // Each answer is a JSON document of its own, so the page benchmark pays for 50 separate parses
    // where the thread benchmark has one.
    static const QList<QByteArray> answers = [] {
        QList<QByteArray> list;
        for (int i = 0; i < messagesPerThread; ++i)
            list.append(QJsonDocument(metadataMessage(i)).toJson(QJsonDocument::Compact));
        return list;
    }();
    return answers;
}

void BM_GmailFullThreadDecode(benchmark::State &state)
{
    const QByteArray &json = threadJson();
    for (auto _ : state) {
        // Decoding has two steps, both timed: the bytes become wire records, then each record
        // becomes a MailMessage.
        const auto thread = gmailwire::decodeAnswer<gmailwire::ThreadResponse>(json);
        QList<MailMessage> messages;
        messages.reserve(thread.messages.size());
        for (const gmailwire::MessageResponse &message : thread.messages)
            messages.append(GmailMessageDecoder::decodeMessage(message, QStringLiteral("person@example.com"), decodingTime));
        benchmark::DoNotOptimize(messages);
    }
    // Two rates from the same loop: messages per second, and bytes of JSON read per second.
    state.SetItemsProcessed(state.iterations() * messagesPerThread);
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_GmailFullThreadDecode)->Unit(benchmark::kMillisecond);

// The floor of thread decoding on the same bytes: Qt's JSON parse plus the base64url
// decoding of every body, in turns with ours. The target is "ratio" (the median of the
// pairs' ours over floor) at most 1.3; ratio_p25 and ratio_p75 give its spread.
qsizetype decodeBodiesOf(const QJsonObject &part)
{
    // Adds up the decoded bytes of this part and, by recursion, of its children. The sum gives the
    // caller a result to hand to DoNotOptimize, so that the decoding cannot be removed as unused.
    qsizetype bytes = 0;
    // A missing key gives an undefined value, and toObject() turns that into an empty object, so a
    // part without a body or without data ends up as "not a string" and is skipped.
    const QJsonValue data = part.value(QStringLiteral("body")).toObject().value(QStringLiteral("data"));
    if (data.isString()) {
        // With the abort option bad input makes the result test false, and the body then counts as
        // 0 bytes.
        const auto decoded = QByteArray::fromBase64Encoding(
            data.toString().toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        bytes += decoded ? decoded.decoded.size() : 0;
    }
    // Without "parts" the array is empty, which ends the recursion.
    for (const QJsonValue child : part.value(QStringLiteral("parts")).toArray())
        bytes += decodeBodiesOf(child.toObject());
    return bytes;
}

void BM_GmailThreadDecodeVsFloor(benchmark::State &state)
{
    const QByteArray &json = threadJson();
    // The floor parses the JSON inside the timed work, just as `ours` does, so both sides start
    // from the same raw bytes.
    const auto floor = [&] {
        const QJsonDocument document = QJsonDocument::fromJson(json);
        qsizetype bytes = 0;
        for (const QJsonValue message : document.object().value(QStringLiteral("messages")).toArray())
            bytes += decodeBodiesOf(message.toObject().value(QStringLiteral("payload")).toObject());
        benchmark::DoNotOptimize(bytes);
    };
    // The same work as one iteration of the full thread benchmark; a change to one belongs in the
    // other as well.
    const auto ours = [&] {
        const auto thread = gmailwire::decodeAnswer<gmailwire::ThreadResponse>(json);
        QList<MailMessage> messages;
        messages.reserve(thread.messages.size());
        for (const gmailwire::MessageResponse &message : thread.messages)
            messages.append(GmailMessageDecoder::decodeMessage(message, QStringLiteral("person@example.com"), decodingTime));
        benchmark::DoNotOptimize(messages);
    };
    pelmar::bench::PairedRatio ratio;
    // Stops after at least 30 rounds once the median's interval is within 1.5 % of it on both
    // sides, or at 2000 rounds or 30 seconds. With 30 pairs the interval runs from sorted[9] to
    // sorted[21].
    pelmar::bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        ratio.add(pelmar::bench::timed(ours, floor, round));
    }, {.minimum = 30, .maximum = 2000, .tolerance = 0.015, .budget = std::chrono::seconds(30)});
    state.counters["floor_ms"] = ratio.denominator().seconds() * 1000;
    state.counters["ours_ms"] = ratio.numerator().seconds() * 1000;
    ratio.report(state, "ratio");
    // For example 12 ms against a floor of 10 ms is a ratio of 1.2 and meets the target; 14 ms
    // would not.
    state.counters["meets"] = ratio.median() <= 1.3 ? 1 : 0;
}
// One iteration, since the rounds are counted by the sampling loop and not by the library.
BENCHMARK(BM_GmailThreadDecodeVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The base64url text of one large body, as the decoder receives it from the JSON.
void BM_GmailBase64UrlBody(benchmark::State &state)
{
    QByteArray bytes(state.range(0) * 1024, Qt::Uninitialized);
    // Overwrites every uninitialised byte. As 131 is odd, any 256 bytes in a row hold each byte
    // value once, beginning 7, 138, 13, so the text does not consist of a few repeated characters.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + 7) % 256);
    const QString text = base64Url(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(GmailMessageDecoder::decodeBase64Url(text));
    // Counts the base64 characters going in, not the bytes coming out: for 8 KB that is 10923
    // characters for 8192 bytes.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_GmailBase64UrlBody)->Arg(8)->Arg(1024)->ArgName("KB");

// A message whose parts nest as deep as Gmail's JSON allows: decoding stays linear.
QByteArray nestedMessageJson(int depth)
{
    // Starts at the innermost part and wraps it once per level, so the text part ends up at the
    // bottom. A level costs two JSON nestings, an object and an array; 500 levels make 1003 with
    // the message, the text part and its body, which counts against a parser's nesting limit if
    // the depth is raised.
    QJsonObject part{{QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                     {QStringLiteral("filename"), QStringLiteral("deep.txt")},
                     {QStringLiteral("body"), QJsonObject{{QStringLiteral("data"), base64Url("deep")}}}};
    for (int level = 0; level < depth; ++level)
        part = QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("multipart/mixed")},
                           {QStringLiteral("parts"), QJsonArray{part}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("m")},
                                     {QStringLiteral("threadId"), QStringLiteral("t")},
                                     {QStringLiteral("payload"), part}})
        .toJson(QJsonDocument::Compact);
}

// 100 and 500 levels in turns: the time ratio divided by the depth ratio is 1.0 for
// linear time ("meets" when the median is at most 1.5).
void BM_GmailNestedPartsLinearity(benchmark::State &state)
{
    const QByteArray shallow = nestedMessageJson(100);
    const QByteArray deep = nestedMessageJson(500);
    // Times parsing and decoding together, so growth worse than linear in either step shows in the
    // ratio.
    auto decode = [](const QByteArray &json) {
        benchmark::DoNotOptimize(GmailMessageDecoder::decodeMessage(
            gmailwire::decodeAnswer<gmailwire::MessageResponse>(json), QStringLiteral("person@example.com"),
            decodingTime));
    };
    // Each pair: the deep message against five times the shallow one.
    pelmar::bench::PairedRatio ratio;
    pelmar::bench::sampleUntilSettled(state, {&ratio}, [&](size_t round) {
        auto [t500, t100] = pelmar::bench::timed([&] { decode(deep); }, [&] { decode(shallow); }, round);
        // Scaling the shallow time by the depth ratio makes linear growth come out as 1.0: 0.5 ms
        // against 0.1 ms gives 0.5 / 0.5. Quadratic growth would take 2.5 ms and give 5.0, far
        // beyond the limit of 1.5. A fixed cost per message pushes the figure below 1.
        ratio.add(t500, t100 * 5.0);
    }, {.minimum = 30, .maximum = 4000, .tolerance = 0.015, .budget = std::chrono::seconds(20)});
    // The stored denominators are five times the measured ones, so this divides them back to the
    // time of a single shallow decode.
    state.counters["ms_100"] = ratio.denominator().seconds() / 5.0 * 1000;
    state.counters["ms_500"] = ratio.numerator().seconds() * 1000;
    ratio.report(state, "ratio");
    state.counters["meets"] = ratio.median() <= 1.5 ? 1 : 0;
}
BENCHMARK(BM_GmailNestedPartsLinearity)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GmailMetadataPageDecode(benchmark::State &state)
{
    const QList<QByteArray> &answers = metadataAnswers();
    qint64 bytes = 0;
    // The answers differ in length, as their indexes have one or two digits, so the bytes of a
    // page are summed once, ahead of the timing.
    for (const QByteArray &answer : answers)
        bytes += answer.size();
    for (auto _ : state) {
        QList<MailMessage> page;
        page.reserve(answers.size());
        // Every answer is parsed and decoded on its own, and the page keeps the order of the
        // answers.
        for (const QByteArray &answer : answers)
            page.append(GmailMessageDecoder::decodeMessage(
                gmailwire::decodeAnswer<gmailwire::MessageResponse>(answer), QStringLiteral("person@example.com"),
                decodingTime));
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * answers.size());
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_GmailMetadataPageDecode)->Unit(benchmark::kMicrosecond);

} // namespace
