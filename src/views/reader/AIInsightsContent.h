// What the AI card shows for the displayed message, without widgets: the stored insights
// of its conversation, the middle row's case, the badge and the buttons' state.
#pragma once

#include "models/AIMessageInsights.h"
#include "models/MailMessage.h"

#include <QColor>
#include <QString>

#include <optional>

namespace pelmar {

class MailStore;

struct AIInsightsContent
{
    enum class Middle { insights, onDemand, setUp };

    std::optional<AIMessageInsights> insights;
    bool keyConfigured = false;
    bool busy = false;

    static AIInsightsContent from(const MailStore &store, const MailMessage &message);

    Middle middle() const;
    // "High priority" …; none without insights.
    std::optional<QString> badgeText() const;
    // Red, orange or the given secondary colour.
    QColor badgeColor(const QColor &secondary) const;
    QString analyzeTitle() const;
    bool buttonsEnabled() const { return keyConfigured && !busy; }

    static QString onDemandText() { return QStringLiteral("Analyze this conversation on demand. Attachments are not sent."); }
    static QString setUpText()
    {
        return QStringLiteral("Add your own OpenAI API key to enable summaries, action items, priority, and reply drafting.");
    }
};

} // namespace pelmar
