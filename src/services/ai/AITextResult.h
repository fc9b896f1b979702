// The answer of one OpenAI request: the trimmed answer text and the token usage it reports.
// Produced by the Responses client, counted and read by the store's AI operations.
#pragma once

#include <QString>
#include <QtGlobal>

namespace pelmar {

struct AITextResult
{
    // Trimmed at both ends; never empty.
    QString text;
    // 0 when the answer reports no usage.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    friend bool operator==(const AITextResult &, const AITextResult &) = default;
};

} // namespace pelmar
