// The AI card above the displayed message's body: the conversation's triage (summary,
// action items, priority and its reason), "Analyze" on demand and "Draft Reply", which
// opens the composer with the drafted text. All of it is the store's AI state.
#pragma once

#include "models/MailMessage.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class MailStore;

class AIInsightsPanel : public QWidget
{
    Q_OBJECT
public:
    AIInsightsPanel(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);

    void setMessage(const MailMessage &message);
    const MailMessage &message() const { return m_message; }
    void refresh();

    // Draft Reply's effect, for the message it was started for: a text opens the
    // composer in reply with it; none opens nothing.
    static QCoro::Task<void> draftReply(MailStore *store, MailMessage message);

signals:
    // "Set Up AI": the window opens the settings, where the key is entered.
    void setUpAIRequested();

private:
    MailStore &m_store;
    MailMessage m_message;
    QWidget *m_content = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_insights = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_actionItems = nullptr;
    QVBoxLayout *m_actionItemsLayout = nullptr;
    QLabel *m_reason = nullptr;
    QLabel *m_onDemand = nullptr;
    QWidget *m_setUp = nullptr;
    QPushButton *m_analyze = nullptr;
    QWidget *m_analyzeProgress = nullptr;
    QPushButton *m_draftReply = nullptr;
};

} // namespace pelmar
