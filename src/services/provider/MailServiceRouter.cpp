// The one provider every mail operation of the store goes through: picks Gmail, Microsoft
// 365 or IMAP/SMTP by the account id and sends identity mail through the relay.
#include "services/provider/MailServiceRouter.h"

#include "services/gmail/GmailService.h"
#include "services/provider/MailRelay.h"

namespace pelmar {

// Chooses a provider from the account id's prefix and keeps nothing between calls. Three methods
// skip that lookup and go straight to Gmail; the others, apart from send, return the chosen
// provider's task as it is, so this class adds no handling of its own to a result or an error.
// send is the one coroutine here, because it has to order two steps: the relay first, then the
// Gmail copy. The constructor just binds references and calls nothing on them.
MailServiceRouter::MailServiceRouter(GmailService &google, MailProviderService &microsoft,
                                     MailProviderService &imap, MailRelay &relay)
    : m_google(google), m_microsoft(microsoft), m_imap(imap), m_relay(relay)
{
}

// Decides from the text of the id alone, with no account lookup and no failure case:
// "microsoft:pending:7" gives m_microsoft, "imap:7" gives m_imap, while "IMAP:7", an empty id or
// an unknown prefix falls through to m_google. A provider with a new prefix therefore needs its
// own test before the last return. The returned reference is to a collaborator, not to anything in
// the id, so it stays usable after the id has been moved away.
MailProviderService &MailServiceRouter::service(const QString &accountID) const
{
    if (accountID.startsWith(QLatin1String("microsoft:")))
        return m_microsoft;
    // Two id families share one provider. The prefix is not stripped by the callers of this
    // method, so the provider receives the whole id and can still tell them apart.
    if (accountID.startsWith(QLatin1String("yahoo:")) || accountID.startsWith(QLatin1String("imap:")))
        return m_imap;
    // Gmail accounts are known by their lower-cased address, which has no prefix.
    return m_google;
}

// ---- Gmail-only operations ---------------------------------------------------------------

QCoro::Task<MailPage> MailServiceRouter::unreadInboxPage(QString accountID, std::optional<QString> pageToken,
                                                         StopToken stop)
{
    // No lookup takes place, so an id such as "imap:7" would reach Gmail unchanged; the caller has
    // to pass a Gmail account's id.
    return m_google.unreadInboxPage(std::move(accountID), std::move(pageToken), std::move(stop));
}

QCoro::Task<std::pair<QString, OAuthToken>> MailServiceRouter::profile(OAuthToken token, QString temporaryAccountID,
                                                                       StopToken stop)
{
    // The temporary id is passed along but not consulted: even one starting with "microsoft:" ends
    // up at Gmail here, unlike in the routed methods.
    return m_google.profile(std::move(token), std::move(temporaryAccountID), std::move(stop));
}

QCoro::Task<MailboxCounts> MailServiceRouter::gmailMailboxCounts(QString accountID, StopToken stop)
{
    // Goes to the Gmail service under a different name, mailboxCounts, and like the two methods
    // above does not look at the id's prefix.
    return m_google.mailboxCounts(std::move(accountID), std::move(stop));
}

// ---- Sending -------------------------------------------------------------------------------

QCoro::Task<DeliveryReport> MailServiceRouter::send(OutgoingMessage message, MailAccount from, StopToken stop)
{
    // Each awaited task is named: GCC 12 destroys the argument temporaries of a call
    // inside a co_await expression twice.
    if (!message.senderIdentity) {
        // Without a sending identity the account's own provider delivers. The test is for
        // presence, not content, so an identity that is set but empty still takes the relay path.
        // The provider must be picked before the next statement moves `from`, and with it the id,
        // away.
        MailProviderService &provider = service(from.id);
        QCoro::Task<DeliveryReport> sending = provider.send(std::move(message), std::move(from), std::move(stop));
        DeliveryReport report = co_await sending;
        co_return report;
    }

    // A relay failure ends here, before any Sent copy: a refused message gets none.
    QCoro::Task<void> relaying = m_relay.send(message, from, stop);
    // The relay was given copies of the message, account and stop token because the Sent copy
    // below still needs them; moving them there would leave nothing dependable to save. A normal
    // return also covers a delivery the relay accepted earlier, so a repeated send continues to
    // the steps below as well.
    co_await relaying;
    // This choice rests on the account's provider field, not on the id prefix that service()
    // reads. Other accounts finish here with a default report, and no copy is requested for them.
    if (from.provider != MailProvider::google)
        co_return DeliveryReport{};
    // Both the call and its co_await belong inside the try: an exception thrown in a coroutine
    // surfaces at the await, one thrown while making the call surfaces earlier. This is the last
    // use of the three parameters, so they can be moved. The handler takes every exception type,
    // including one raised because of the stop token, since by now stopping cannot undo the
    // delivery.
    try {
        QCoro::Task<void> copying = m_google.saveSentCopy(std::move(message), std::move(from), std::move(stop));
        co_await copying;
    } catch (...) {
        // The relay has delivered the message: reporting a missing Sent copy as a failed
        // send would only invite the user to send it again.
    }
    // Reached whether or not the copy was saved; the report is the same in both cases.
    co_return DeliveryReport{};
}

// ---- Routed operations ------------------------------------------------------------------

QCoro::Task<MailPage> MailServiceRouter::mailboxPage(QString accountID, MailboxKind mailbox,
                                                     std::optional<QString> pageToken, int maxResults,
                                                     StopToken stop)
{
    // The lookup stands in its own statement ahead of the move, here and in the methods below. A
    // moved-from id may have lost its prefix, and routing on it would then silently select Gmail.
    MailProviderService &provider = service(accountID);
    // Returned, not awaited: this function is no coroutine, so its parameters are gone once it
    // returns, and what the provider needs has to be handed over in the call. Turning such a
    // method into a coroutine would bring in the named-task rule described in send.
    return provider.mailboxPage(std::move(accountID), mailbox, std::move(pageToken), maxResults, std::move(stop));
}

QCoro::Task<MailPage> MailServiceRouter::labelPage(QString accountID, QString labelID,
                                                   std::optional<QString> pageToken, int maxResults, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.labelPage(std::move(accountID), std::move(labelID), std::move(pageToken), maxResults,
                              std::move(stop));
}

QCoro::Task<MailboxReconciliation> MailServiceRouter::reconcileMailbox(QString accountID, MailboxKind mailbox,
                                                                      QList<QString> heldIDs, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    // The held ids go over as one list and the answer comes back unmerged, so an id missing from
    // both of its parts means unchecked, not removed.
    return provider.reconcileMailbox(std::move(accountID), mailbox, std::move(heldIDs), std::move(stop));
}

QCoro::Task<QList<GmailLabel>> MailServiceRouter::labels(QString accountID, bool includeCounts, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.labels(std::move(accountID), includeCounts, std::move(stop));
}

QCoro::Task<QList<MailMessage>> MailServiceRouter::search(QString accountID, std::optional<QString> labelID,
                                                          QString query, int maxResults, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.search(std::move(accountID), std::move(labelID), std::move(query), maxResults, std::move(stop));
}

QCoro::Task<QList<MailMessage>> MailServiceRouter::thread(QString accountID, QString threadID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.thread(std::move(accountID), std::move(threadID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::moveToTrash(QString messageID, QString accountID, StopToken stop)
{
    // From here on the message id comes before the account id, the reverse of the listing methods
    // above. Both are QString, so swapping them compiles, and a message id without a known prefix
    // would be routed to Gmail.
    MailProviderService &provider = service(accountID);
    return provider.moveToTrash(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<QString> MailServiceRouter::restoreFromTrash(QString messageID, QString accountID,
                                                         std::optional<MessageOrigin> origin, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    // An absent origin is forwarded as absent; no fallback is chosen at this level.
    return provider.restoreFromTrash(std::move(messageID), std::move(accountID), std::move(origin),
                                     std::move(stop));
}

QCoro::Task<void> MailServiceRouter::permanentlyDelete(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.permanentlyDelete(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::markAsRead(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.markAsRead(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::markAsUnread(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.markAsUnread(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::archive(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.archive(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<QString> MailServiceRouter::restoreToInbox(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.restoreToInbox(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::setStarred(bool starred, QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.setStarred(starred, std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::applyLabel(QString labelID, QString messageID, QString accountID,
                                                StopToken stop)
{
    MailProviderService &provider = service(accountID);
    // Three QString arguments in a row, label, message, account: the compiler cannot catch a wrong
    // order, and routing depends on the last one.
    return provider.applyLabel(std::move(labelID), std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::removeLabel(QString labelID, QString messageID, QString accountID,
                                                 StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.removeLabel(std::move(labelID), std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<GmailLabel> MailServiceRouter::createLabel(QString name, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.createLabel(std::move(name), std::move(accountID), std::move(stop));
}

QCoro::Task<GmailLabel> MailServiceRouter::renameLabel(QString labelID, QString newName, QString accountID,
                                                       StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.renameLabel(std::move(labelID), std::move(newName), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::deleteLabel(QString labelID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.deleteLabel(std::move(labelID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::moveToLabel(QString labelID, QString messageID, QString accountID,
                                                 StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.moveToLabel(std::move(labelID), std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MailServiceRouter::reportSpam(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.reportSpam(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<QString> MailServiceRouter::restoreFromSpam(QString messageID, QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.restoreFromSpam(std::move(messageID), std::move(accountID), std::move(stop));
}

QCoro::Task<QByteArray> MailServiceRouter::attachmentData(QString messageID, IncomingAttachment attachment,
                                                          QString accountID, StopToken stop)
{
    MailProviderService &provider = service(accountID);
    return provider.attachmentData(std::move(messageID), std::move(attachment), std::move(accountID),
                                   std::move(stop));
}

QCoro::Task<void> MailServiceRouter::willReconnect(QString accountID)
{
    // The three reconnect methods take no stop token. They are routed separately, each from the id
    // it is given, so they reach the same provider as long as the prefix stays the same, as with
    // "microsoft:pending:7" and "microsoft:7".
    MailProviderService &provider = service(accountID);
    return provider.willReconnect(std::move(accountID));
}

QCoro::Task<void> MailServiceRouter::didReconnect(QString accountID)
{
    MailProviderService &provider = service(accountID);
    return provider.didReconnect(std::move(accountID));
}

QCoro::Task<void> MailServiceRouter::didCancelReconnect(QString accountID)
{
    MailProviderService &provider = service(accountID);
    return provider.didCancelReconnect(std::move(accountID));
}

} // namespace pelmar
