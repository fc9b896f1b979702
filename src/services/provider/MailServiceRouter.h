// The one provider every mail operation of the store goes through: picks Gmail, Microsoft
// 365 or IMAP/SMTP by the account id and sends identity mail through the relay.
#pragma once

#include "services/provider/MailProviderService.h"
#include "support/mailbox/MailboxCounts.h"

namespace pelmar {

class GmailService;
class MailRelay;

// Holds no state but its four collaborators, which never change: every call is routed
// and then awaits the chosen provider, whose results and errors come back unchanged.
class MailServiceRouter final : public MailProviderService
{
public:
    // The providers and the relay are owned by the caller and must outlive the router.
    MailServiceRouter(GmailService &google, MailProviderService &microsoft, MailProviderService &imap,
                      MailRelay &relay);

    // ---- Gmail-only operations: sent to Gmail whatever the account id ----

    QCoro::Task<MailPage> unreadInboxPage(QString accountID, std::optional<QString> pageToken, StopToken stop = {});
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken stop = {}) override;

    // ---- Routed by account id ----

    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop = {}) override;
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken stop = {}) override;
    QCoro::Task<MailboxReconciliation> reconcileMailbox(QString accountID, MailboxKind mailbox,
                                                        QList<QString> heldIDs, StopToken stop = {}) override;
    // Gmail-only as well.
    QCoro::Task<MailboxCounts> gmailMailboxCounts(QString accountID, StopToken stop = {});
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) override;
    // A message with a sending identity goes through the relay (then, for a Google
    // account, its copy into Gmail's Sent mailbox); any other through the account's
    // provider.
    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) override;
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop = {}) override;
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
    QCoro::Task<void> willReconnect(QString accountID) override;
    QCoro::Task<void> didReconnect(QString accountID) override;
    QCoro::Task<void> didCancelReconnect(QString accountID) override;

private:
    // "microsoft:" (with the temporary "microsoft:pending:" ids) → Microsoft 365,
    // "yahoo:" and "imap:" → IMAP/SMTP, anything else → Gmail. Prefixes compare exactly,
    // letter case included.
    MailProviderService &service(const QString &accountID) const;

    GmailService &m_google;
    MailProviderService &m_microsoft;
    MailProviderService &m_imap;
    MailRelay &m_relay;
};

} // namespace pelmar
