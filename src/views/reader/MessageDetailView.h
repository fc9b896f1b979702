// The reader: the detail column of the main window. The selected message's header card
// (subject, account badge, count, action bar), a hint, the conversation picker, and for
// the displayed message its AI card, body panel and a second action bar; "Choose a
// conversation" when nothing is selected. Opening a message marks its conversation read.
#pragma once

#include "views/reader/MessageDetailModel.h"

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace pelmar {

class AIInsightsPanel;
class ContentUnavailableView;
class ElidedLabel;
class ConversationPicker;
class MailStore;
class MessageActionButtons;
class MessageBodyPanel;

class MessageDetailView : public QWidget
{
    Q_OBJECT
public:
    explicit MessageDetailView(MailStore &store, QWidget *parent = nullptr);
    ~MessageDetailView() override;

    MessageDetailModel &model() { return m_model; }
    static QString navigationTitle() { return QStringLiteral("Conversation"); }

    ContentUnavailableView *placeholder() const { return m_placeholder; }
    QWidget *conversation() const { return m_conversation; }
    ConversationPicker *picker() const { return m_picker; }
    MessageActionButtons *headerActions() const { return m_headerActions; }
    MessageActionButtons *bodyActions() const { return m_bodyActions; }
    AIInsightsPanel *insightsPanel() const { return m_insights; }
    MessageBodyPanel *bodyPanel() const { return m_body; }

signals:
    // The AI card's "Set Up AI": the window opens its settings where the key is entered.
    void setUpAIRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();

    MailStore &m_store;
    MessageDetailModel m_model;
    QStackedWidget *m_stack = nullptr;
    ContentUnavailableView *m_placeholder = nullptr;
    QWidget *m_conversation = nullptr;
    ElidedLabel *m_subject = nullptr;
    QWidget *m_accountBadge = nullptr;
    QLabel *m_accountBadgeText = nullptr;
    QLabel *m_countIcon = nullptr;
    QLabel *m_count = nullptr;
    MessageActionButtons *m_headerActions = nullptr;
    ConversationPicker *m_picker = nullptr;
    QWidget *m_displayed = nullptr;
    AIInsightsPanel *m_insights = nullptr;
    MessageBodyPanel *m_body = nullptr;
    MessageActionButtons *m_bodyActions = nullptr;
};

} // namespace pelmar
