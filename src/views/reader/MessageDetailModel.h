// The reader's logic without widgets: which message of the conversation it holds the focus
// on, the message it displays, the count line, and the opening task that marks an unread
// conversation read when the reader first shows it.
#pragma once

#include "models/MailMessage.h"
#include "models/MessageKey.h"
#include "platform/Async.h"

#include <QObject>

#include <memory>
#include <optional>

namespace pelmar {

class MailStore;

class MessageDetailModel : public QObject
{
    Q_OBJECT
public:
    explicit MessageDetailModel(MailStore &store, QObject *parent = nullptr);
    ~MessageDetailModel() override;

    MailStore &store() const { return m_store; }

    const std::optional<MessageKey> &focusedMessageID() const { return m_focusedMessageID; }
    std::optional<MailMessage> selectedMessage() const;
    std::optional<MailMessage> focusedMessage() const;
    // The focused conversation message, else the conversation's last, else the selected one.
    std::optional<MailMessage> displayedMessage() const;
    QString conversationCountText() const;
    QString conversationCountSymbol() const;
    bool showsPicker() const;
    // The id the picker highlights: the focus, else the selected message's.
    std::optional<MessageKey> pickerSelectedID() const;
    // The account badge of the header, only in the unified inbox for a known account.
    struct AccountBadge
    {
        QString displayName;
        QString email;
    };
    std::optional<AccountBadge> accountBadge() const;

    // The picker's choice: moves the focus and nothing else.
    void choose(const MailMessage &message);

    // While the reader is on screen, each newly selected message is opened (focused and,
    // when unread, marked read); leaving the screen cancels a running open.
    void setActive(bool active);

signals:
    void changed();

private:
    void selectionMaybeChanged();
    void conversationChanged();
    void open(const MailMessage &message);

    MailStore &m_store;
    std::optional<MessageKey> m_focusedMessageID;
    bool m_active = false;
    bool m_changePending = false;
    std::optional<MessageKey> m_openedID;
    std::unique_ptr<StopSource> m_openStop;
};

} // namespace pelmar
