// The AI requests, tokens and estimated cost of one calendar month, keyed "YYYY-MM".
// Every key is required when it is read back.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct AIMonthlyUsage
{
    QString monthKey;
    int requests = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double estimatedCost = 0.0;

    static AIMonthlyUsage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AIMonthlyUsage &, const AIMonthlyUsage &) = default;
};

} // namespace pelmar
