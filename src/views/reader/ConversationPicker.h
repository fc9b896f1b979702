// The strip of message cards above the displayed message: one card per message of the
// conversation, the focused one highlighted; choosing a card hands its message back.
// No state of its own beyond what it was last given.
#pragma once

#include "models/MailMessage.h"
#include "models/MessageKey.h"

#include <QAbstractButton>
#include <QLocale>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace pelmar {

class BusyIndicator;
class ConversationCard;

class ConversationPicker : public QWidget
{
    Q_OBJECT
public:
    explicit ConversationPicker(QWidget *parent = nullptr);

    void setMessages(const QList<MailMessage> &messages);
    void setSelectedMessageID(const std::optional<MessageKey> &message);
    void setLoading(bool loading);
    // Tints the highlighted card; the palette's highlight until set.
    void setAccentColor(const QColor &color);

    QList<ConversationCard *> cards() const { return m_cards; }
    bool isLoading() const { return m_loading; }

    // Abbreviated month, day, hours and minutes, without the year.
    static QString cardDate(const QDateTime &receivedAt, const QLocale &locale = QLocale());

signals:
    void messageChosen(const pelmar::MailMessage &message);

private:
    void rebuild();

    QList<MailMessage> m_messages;
    std::optional<MessageKey> m_selectedID;
    bool m_loading = false;
    QColor m_accent;
    QWidget *m_loadingLine = nullptr;
    QScrollArea *m_scroll = nullptr;
    QHBoxLayout *m_row = nullptr;
    QList<ConversationCard *> m_cards;
};

// One message of the conversation: sender and date, then two lines of preview.
class ConversationCard : public QAbstractButton
{
    Q_OBJECT
public:
    ConversationCard(const MailMessage &message, QWidget *parent);

    const MailMessage &message() const { return m_message; }
    void setHighlighted(bool highlighted, const QColor &accent);
    bool isHighlighted() const { return m_highlighted; }

    // The texts as drawn, cut to the card.
    QString senderText() const;
    QStringList previewText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont senderFont() const;
    QFont smallFont() const;

    MailMessage m_message;
    bool m_highlighted = false;
    QColor m_accent;
};

} // namespace pelmar
