// The Responses API's JSON: the request body we write and the answers we read.
// Owns the "email_insights" schema, the member order of the body and the strict answer decoding.
#pragma once

#include "services/ai/OpenAIModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct OpenAIRequest
{
    OpenAIModel model = OpenAIModel::luna;
    QString instructions;
    QString input;
    bool structuredInsights = false;
    qint64 maxOutputTokens = 0;

    // Members in the order model, instructions, input, reasoning, text (only for
    // structured insights; absent rather than null otherwise), max_output_tokens.
    QByteArray encode() const;

    // The object under "text"."format" that forces the answer into the insights record;
    // built once and shared.
    static const QByteArray &insightsFormat();
};

struct OpenAIResponse
{
    struct Content
    {
        QString type;
        std::optional<QString> text;
    };
    struct OutputItem
    {
        QList<Content> content;
    };
    struct Usage
    {
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
    };

    QList<OutputItem> output;
    std::optional<Usage> usage;

    // "output" is required, an item's "content" optional (absent or null counts as empty),
    // a part's "type" required and "text" optional, "usage" optional but with both counts
    // when present; other members are ignored. Anything else throws json::DecodeError.
    static OpenAIResponse decode(const QByteArray &body);

    // The first content part of type "output_text" across all items, in order; nothing
    // when there is none. Later "output_text" parts never stand in for an unusable first one.
    std::optional<Content> firstOutputText() const;
};

// The "error"."message" of a failed answer; nothing when the body has another shape.
std::optional<QString> decodeOpenAIErrorMessage(const QByteArray &body);

} // namespace pelmar
