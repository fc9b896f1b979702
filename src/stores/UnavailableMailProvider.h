// The provider and relay the store uses until the real Microsoft 365, IMAP/SMTP or relay
// implementation is handed to it: every call fails with a plain sentence, none pretends.
#pragma once

#include "services/provider/MailProviderService.h"
#include "services/provider/MailRelay.h"

namespace pelmar {

// Implements the whole provider interface without a mail service behind it, so that code holding a
// provider can call it and handle an ordinary error. The mail operations share one private helper
// that throws, and their failures surface when the returned task is awaited. The only state is the
// account kind's name, set at construction and read when the error sentence is built. The relay
// further down does the same for sending identities and holds no state.
class UnavailableMailProvider final : public MailProviderService
{
public:
    // `kindName` names the accounts in the sentence ("Microsoft 365", "IMAP").
    explicit UnavailableMailProvider(QString kindName);

    // Parameters are taken by value, here and below, so that a coroutine owns its copies and does
    // not depend on the caller's objects after a suspension.
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken stop = {}) override;
    // Fails for a first page and for a later one alike; an empty page is never returned, so a
    // caller cannot mistake this provider for an empty mailbox.
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop = {}) override;
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken stop = {}) override;
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) override;
    // Throws instead of returning a report, so a message given to this provider never counts as
    // delivered.
    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) override;
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop = {}) override;
    // Defaults on a virtual function come from the static type of the call, so these must match
    // the interface's for calls through either type to behave alike.
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID,
                                          std::optional<MessageOrigin> origin = std::nullopt,
                                          StopToken stop = {}) override;
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID,
                                 StopToken stop = {}) override;
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;
    QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken stop = {}) override;
    QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID,
                                        StopToken stop = {}) override;
    QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken stop = {}) override;
    // The notices take no stop token and do not throw, unlike the operations above.
    QCoro::Task<void> willReconnect(QString accountID) override;
    QCoro::Task<void> didReconnect(QString accountID) override;
    QCoro::Task<void> didCancelReconnect(QString accountID) override;

private:
    // Marked as never returning, which lets the compiler treat what follows a call as unreachable;
    // an implementation that did return would be undefined behaviour.
    [[noreturn]] void fail() const;
    QString m_kindName;
};

class UnavailableMailRelay final : public MailRelay
{
public:
    // The result is void, so the exception in the task is the only sign that nothing was sent.
    QCoro::Task<void> send(OutgoingMessage message, MailAccount account, StopToken stop = {}) override;
};

} // namespace pelmar
