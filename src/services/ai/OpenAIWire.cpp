// The Responses API's JSON: the request body we write and the answers we read.
// Owns the "email_insights" schema, the member order of the body and the strict answer decoding.
#include "services/ai/OpenAIWire.h"

#include "platform/JsonCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace pelmar {

namespace {

// The JSON text of one string value, escaped by Qt's writer.
QByteArray jsonString(const QString &text)
{
    // QJsonDocument writes only an array or an object, so the string travels in a one-element
    // array whose brackets are then cut off. The text a"b is written as ["a\"b"], 8 bytes, and
    // mid(1, 6) leaves the quoted, escaped string.
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The text stays optional so that a part of another type, which may carry none, does not fail the
// whole answer.
OpenAIResponse::Content decodeContent(const json::ObjectReader &reader)
{
    return OpenAIResponse::Content{reader.required<QString>(u"type"), reader.optional<QString>(u"text")};
}

} // namespace

// Every property is also listed under "required" and additional ones are refused, as strict mode
// demands. A field added to one list must be added to the other.
const QByteArray &OpenAIRequest::insightsFormat()
{
    // Written by hand so the member order of the schema stays as documented; the
    // required and enum arrays follow the fields of the insights record.
    static const QByteArray format = QByteArrayLiteral(
        "{\"type\":\"json_schema\",\"name\":\"email_insights\",\"strict\":true,\"schema\":{"
        "\"type\":\"object\",\"properties\":{"
        "\"summary\":{\"type\":\"string\"},"
        "\"actionItems\":{\"type\":\"array\",\"items\":{\"type\":\"string\"}},"
        "\"priority\":{\"type\":\"string\",\"enum\":[\"high\",\"medium\",\"low\"]},"
        "\"priorityReason\":{\"type\":\"string\"}},"
        "\"required\":[\"summary\",\"actionItems\",\"priority\",\"priorityReason\"],"
        "\"additionalProperties\":false}}");
    return format;
}

QByteArray OpenAIRequest::encode() const
{
    // The body is joined as text because QJsonObject sorts its keys and would lose the member
    // order. Free text must pass through jsonString, or a quote in a mail would end its literal
    // early.
    QByteArray body;
    body += "{\"model\":" + jsonString(rawValue(model));
    body += ",\"instructions\":" + jsonString(instructions);
    body += ",\"input\":" + jsonString(input);
    body += ",\"reasoning\":{\"effort\":\"none\"}";
    // The format is already JSON and goes in raw; jsonString would turn the object into a quoted
    // string.
    if (structuredInsights)
        body += ",\"text\":{\"format\":" + insightsFormat() + '}';
    body += ",\"max_output_tokens\":" + QByteArray::number(maxOutputTokens);
    body += '}';
    return body;
}

OpenAIResponse OpenAIResponse::decode(const QByteArray &body)
{
    const QJsonValue document = json::parseDocument(body);
    // A top-level array or scalar is refused here; the empty path stands for the document itself.
    if (!document.isObject())
        json::throwTypeMismatch(QString(), "an object", document);
    const json::ObjectReader reader(document.toObject());

    OpenAIResponse response;
    // Read as a raw value so that the items can be walked here, each error carrying the path of
    // the element it concerns.
    const QJsonValue outputValue = reader.required<QJsonValue>(u"output");
    if (!outputValue.isArray())
        json::throwTypeMismatch(QStringLiteral("output"), "an array", outputValue);
    const QJsonArray items = outputValue.toArray();
    response.output.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString itemPath = json::indexPath(QStringLiteral("output"), i);
        const QJsonValue item = items.at(i);
        if (!item.isObject())
            json::throwTypeMismatch(itemPath, "an object", item);
        const json::ObjectReader itemReader(item.toObject(), itemPath);
        OutputItem output;
        // An item without content is still appended below, with an empty list, so output keeps one
        // entry per received item.
        if (const std::optional<QJsonValue> content = itemReader.optional<QJsonValue>(u"content")) {
            const QString contentPath = json::childPath(itemPath, u"content");
            if (!content->isArray())
                json::throwTypeMismatch(contentPath, "an array", *content);
            const QJsonArray parts = content->toArray();
            for (qsizetype j = 0; j < parts.size(); ++j) {
                const QString partPath = json::indexPath(contentPath, j);
                const QJsonValue part = parts.at(j);
                if (!part.isObject())
                    json::throwTypeMismatch(partPath, "an object", part);
                output.content.append(decodeContent(json::ObjectReader(part.toObject(), partPath)));
            }
        }
        response.output.append(std::move(output));
    }
    if (const std::optional<QJsonObject> usage = reader.optional<QJsonObject>(u"usage")) {
        const json::ObjectReader usageReader(*usage, QStringLiteral("usage"));
        response.usage = Usage{usageReader.required<qint64>(u"input_tokens"),
                               usageReader.required<qint64>(u"output_tokens")};
    }
    return response;
}

// A returned part can still lack its text, so callers have two cases to check. With an
// "output_text" part without text followed by one saying "Hi", the first is returned.
std::optional<OpenAIResponse::Content> OpenAIResponse::firstOutputText() const
{
    for (const OutputItem &item : output) {
        for (const Content &part : item.content) {
            if (part.type == QLatin1String("output_text"))
                return part;
        }
    }
    return std::nullopt;
}

std::optional<QString> decodeOpenAIErrorMessage(const QByteArray &body)
{
    // This runs on answers that have already failed, so an unreadable body must not replace that
    // failure with a decoding error. Exceptions other than DecodeError still pass through.
    try {
        const QJsonValue document = json::parseDocument(body);
        if (!document.isObject())
            return std::nullopt;
        const json::ObjectReader reader(document.toObject());
        const json::ObjectReader error(reader.required<QJsonObject>(u"error"), QStringLiteral("error"));
        return error.required<QString>(u"message");
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

} // namespace pelmar
