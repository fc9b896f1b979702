// The one interface every mail operation goes through, whatever the account's provider:
// pages, labels, search, threads, sending, message and label changes, reconnect notices.
#pragma once

#include "models/GmailLabel.h"
#include "models/IncomingAttachment.h"
#include "models/MailAccount.h"
#include "models/MailMessage.h"
#include "models/MailboxKind.h"
#include "models/MessageOrigin.h"
#include "models/OAuthToken.h"
#include "models/OutgoingMessage.h"
#include "platform/Async.h"
#include "services/provider/DeliveryReport.h"
#include "services/provider/MailPage.h"
#include "services/provider/MailboxReconciliation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace pelmar {

// Implementations live on the thread of their caller (the GUI thread) and serialise
// their own state the way an actor would: state changes happen between awaits, and other
// operations of the same provider run whenever one is suspended. Arguments are taken by
// value because the coroutines outlive the caller's expressions.
//
// Every operation but the three reconnect notices may throw; failures are pelmar::Error
// with the user-facing sentence, cancellation is CancelledError. `stop` cancels the
// operation (and whatever requests it has under way); the default token never stops.
class MailProviderService
{
public:
    virtual ~MailProviderService() = default;

    // 1. The address of a freshly signed-in account and the token to keep. Declared by
    // every provider; the store calls the Google and Microsoft ones directly.
    virtual QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                                StopToken stop = {}) = 0;
    // 2. One page of a mailbox kind; no page token asks for the first page.
    virtual QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox,
                                              std::optional<QString> pageToken, int maxResults,
                                              StopToken stop = {}) = 0;
    // What the provider knows now of messages of one account's mailbox listed earlier
    // (ids it handed out for that account). A provider whose first page tells the store
    // enough says nothing, and every held message stays as it is.
    virtual QCoro::Task<MailboxReconciliation> reconcileMailbox(QString accountID, MailboxKind mailbox,
                                                                QList<QString> heldIDs, StopToken stop = {})
    {
        (void)accountID, (void)mailbox, (void)heldIDs, (void)stop;
        co_return MailboxReconciliation{};
    }
    // 3. One page of a user label or folder.
    virtual QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                            int maxResults, StopToken stop = {}) = 0;
    // 4. The account's labels or folders, with message counts when asked.
    virtual QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) = 0;
    // 5. Messages matching the query, within the label when one is given; first page only.
    virtual QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                                   int maxResults, StopToken stop = {}) = 0;
    // 6. All messages of one conversation.
    virtual QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) = 0;
    // 7. Delivers a message from the account. What did not happen around a delivery that
    // succeeded comes back in the report, never as a failure.
    virtual QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) = 0;
    // 8 to 14.
    // The three restores answer with the identifier the message has once it is back, which
    // is a new one where the provider's identifiers name the folder (an IMAP move back gives
    // the message a new UID).
    virtual QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop = {}) = 0;
    // An undo names where the message was, and the provider puts it back there where it
    // can; without an origin (a message restored from the trash list) it goes to the inbox.
    virtual QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID,
                                                  std::optional<MessageOrigin> origin = std::nullopt,
                                                  StopToken stop = {}) = 0;
    virtual QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken stop = {}) = 0;
    virtual QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken stop = {}) = 0;
    virtual QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken stop = {}) = 0;
    virtual QCoro::Task<void> archive(QString messageID, QString accountID, StopToken stop = {}) = 0;
    // Puts an archived or snoozed message back in the inbox.
    virtual QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken stop = {}) = 0;
    // 15. Sets or clears the star (flag).
    virtual QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID,
                                         StopToken stop = {}) = 0;
    // 16 to 21: labels.
    virtual QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID,
                                         StopToken stop = {}) = 0;
    virtual QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID,
                                          StopToken stop = {}) = 0;
    virtual QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken stop = {}) = 0;
    virtual QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID,
                                                StopToken stop = {}) = 0;
    virtual QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken stop = {}) = 0;
    // Moves a message into a label or folder, out of the inbox.
    virtual QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID,
                                          StopToken stop = {}) = 0;
    // 22, 23.
    virtual QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop = {}) = 0;
    virtual QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop = {}) = 0;
    // 24. The bytes of a received attachment.
    virtual QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment,
                                                   QString accountID, StopToken stop = {}) = 0;
    // 25 to 27: the reconnect bracket. Never throw.
    virtual QCoro::Task<void> willReconnect(QString accountID) = 0;
    virtual QCoro::Task<void> didReconnect(QString accountID) = 0;
    virtual QCoro::Task<void> didCancelReconnect(QString accountID) = 0;
};

} // namespace pelmar
