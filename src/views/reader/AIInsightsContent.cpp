// The AI card's content.
#include "views/reader/AIInsightsContent.h"

#include "stores/MailStore.h"

namespace pelmar {

// Takes a snapshot of the store's AI state for one message and turns it into what the card
// displays. The other methods read only this snapshot, so a change in the store needs a new call
// to from().
AIInsightsContent AIInsightsContent::from(const MailStore &store, const MailMessage &message)
{
    AIInsightsContent content;
    content.insights = store.insights(message);
    content.keyConfigured = store.aiKeyIsConfigured();
    content.busy = store.isAnalyzing(message);
    return content;
}

AIInsightsContent::Middle AIInsightsContent::middle() const
{
    // Stored insights win over the key check, so they stay visible after the key is removed.
    if (insights)
        return Middle::insights;
    return keyConfigured ? Middle::onDemand : Middle::setUp;
}

std::optional<QString> AIInsightsContent::badgeText() const
{
    if (!insights)
        return std::nullopt;
    // "high" becomes "High priority"; the check keeps at(0) off an empty string.
    QString raw = rawValue(insights->priority);
    if (!raw.isEmpty())
        raw[0] = raw.at(0).toUpper();
    return raw + QStringLiteral(" priority");
}

QColor AIInsightsContent::badgeColor(const QColor &secondary) const
{
    if (!insights)
        return secondary;
    switch (insights->priority) {
    case AIPriority::high:
        return QColor(Qt::red);
    case AIPriority::medium:
        return QColor(255, 149, 0);
    case AIPriority::low:
        break;
    }
    return secondary;
}

QString AIInsightsContent::analyzeTitle() const
{
    return insights ? QStringLiteral("Analyze Again") : QStringLiteral("Analyze");
}

} // namespace pelmar
