// The read-only members that turn the selection fields and the mailbox lists into what
// the views show: conversation rows (memoised), focus, titles, loading and paging flags.
#include "stores/MailStore.h"

#include "models/MailConversation.h"

#include <algorithm>

namespace pelmar {

namespace {

// Kinds without a message list of their own: for them selectedMessages() is empty,
// selectedMessage() has no focus, and the loading and paging flags stay false.
bool isListlessKind(MailboxKind kind)
{
    return kind == MailboxKind::drafts || kind == MailboxKind::scheduled || kind == MailboxKind::contacts;
}

const QString emDashSeparator = QStringLiteral(" \u2014 ");

} // namespace

// The memo key of selectedMessages(). Search results, mailbox contents and snoozed records are not
// part of it, so a change in them is noticed only through m_messageListRevision.
QString MailStore::selectionKey() const
{
    QStringList accountIDs;
    accountIDs.reserve(m_accounts.size());
    for (const MailAccount &account : m_accounts)
        accountIDs.append(account.id);
    // Opening a message in the unified inbox selects its account; the unified rows do not
    // depend on that choice, so it does not cost them their memo.
    const bool rowsFollowAccount = !m_isUnifiedInboxSelected || m_selectedUserLabelID;
    // The account identifiers go in with their order, because the unified rows are gathered
    // account by account. With accounts a and b, the unified list, mailbox value K and no label,
    // the key is "true--K--a,b".
    return QStringList{m_isUnifiedInboxSelected ? QStringLiteral("true") : QStringLiteral("false"),
                       rowsFollowAccount ? m_selectedAccountID.value_or(QString()) : QString(),
                       rawValue(m_selectedMailbox),
                       m_selectedUserLabelID.value_or(QString()), accountIDs.join(QLatin1Char(','))}
        .join(QLatin1Char('-'));
}

// Gives one account's local list. Inbox and sent have maps of their own, snoozed is filtered out
// of the shared records, and the remaining kinds are found by mailboxKey(). An account with
// nothing stored gives an empty list.
QList<MailMessage> MailStore::messages(const QString &accountID, MailboxKind mailbox) const
{
    switch (mailbox) {
    case MailboxKind::inbox:
        return m_messagesByAccount.value(accountID);
    case MailboxKind::sent:
        return m_sentMessagesByAccount.value(accountID);
    case MailboxKind::snoozed: {
        QList<MailMessage> snoozed;
        for (const SnoozedMessageRecord &record : m_snoozedMessages) {
            if (record.message.accountID == accountID)
                snoozed.append(record.message);
        }
        return snoozed;
    }
    case MailboxKind::drafts:
    case MailboxKind::scheduled:
    case MailboxKind::contacts:
        return {};
    default:
        return m_messagesByMailboxKey.value(mailboxKey(accountID, mailbox));
    }
}

// Builds the rows once for each pair of key and revision and otherwise returns the memo. It is not
// const because a miss refills m_summaryCache. The order of the sources below decides which one
// wins.
QList<MailMessage> MailStore::selectedMessages()
{
    if (isListlessKind(m_selectedMailbox))
        return {};
    // A sending identity's list is itself a search, so there is nothing to show before results
    // arrive. The identity is not in the key; without this return the memo could answer with the
    // rows of the mailbox behind it.
    if (m_selectedSendingIdentity && !m_searchResults)
        return {};
    const QString key = selectionKey();
    if (m_summaryCache && m_summaryCache->key == key && m_summaryCache->revision == m_messageListRevision)
        return m_summaryCache->messages;

    QList<MailMessage> source;
    // Results that are present but empty still win, so a search without hits shows no rows instead
    // of falling back to the mailbox.
    if (m_searchResults) {
        source = *m_searchResults;
    } else if (m_selectedUserLabelID && m_selectedAccountID) {
        source = m_messagesByMailboxKey.value(*m_selectedAccountID + QStringLiteral("|label:") + *m_selectedUserLabelID);
    } else if (m_selectedMailbox == MailboxKind::snoozed) {
        for (const SnoozedMessageRecord &record : m_snoozedMessages) {
            if (m_isUnifiedInboxSelected || (m_selectedAccountID && record.message.accountID == *m_selectedAccountID))
                source.append(record.message);
        }
    } else if (m_isUnifiedInboxSelected) {
        for (const MailAccount &account : m_accounts)
            source.append(messages(account.id, m_selectedMailbox));
    } else if (m_selectedAccountID) {
        source = messages(*m_selectedAccountID, m_selectedMailbox);
    }

    const QList<MailMessage> rows = MailConversation::conversationRows(source);
    m_summaryCache = SummaryCache{key, m_messageListRevision, rows};
    // The generation moves on whenever the rows are rebuilt or patched, which lets readers holding
    // older rows see that they changed.
    ++m_summaryGeneration;
    return rows;
}

bool MailStore::summaryIsCurrent() const
{
    return m_summaryCache && m_summaryCache->revision == m_messageListRevision && m_summaryCache->key == selectionKey();
}

// Brings the memo in line with a changed unread flag, so that the next selectedMessages() need not
// rebuild it. The revision is deliberately not compared on entry, only overwritten at the end.
// Call it only when that flag is the sole change since the memo was made, or other changes would
// stay hidden.
void MailStore::followUnreadChangeInSummary(const QString &accountID, const QString &threadID)
{
    if (!m_summaryCache || m_summaryCache->key != selectionKey())
        return;
    // Only rows made straight from mailboxes, where a flag change moves no row: the rows of
    // other selections are made afresh.
    if (m_searchResults || m_selectedUserLabelID || m_selectedSendingIdentity || isListlessKind(m_selectedMailbox)
        || m_selectedMailbox == MailboxKind::snoozed)
        return;
    // A message of an account outside the shown selection has no row here; then only the revision
    // is caught up.
    const bool listed = m_isUnifiedInboxSelected
        ? std::any_of(m_accounts.cbegin(), m_accounts.cend(), [&](const MailAccount &a) { return a.id == accountID; })
        : m_selectedAccountID == accountID;
    if (listed) {
        // A conversation's row is unread while any of its messages is.
        bool anyUnread = false;
        // The whole mailbox is read, since a row stands for several messages. If one of two unread
        // messages in a thread is read, anyUnread stays true, no row is touched and the generation
        // stays as it is.
        const QList<MailMessage> source = messages(accountID, m_selectedMailbox);
        for (const MailMessage &message : source) {
            if (message.isUnread && message.threadID == threadID) {
                anyUnread = true;
                break;
            }
        }
        // Written in place: a copy would copy every row of the list for one flag. Readers
        // that still hold the rows keep theirs; the generation tells the others.
        QList<MailMessage> &rows = m_summaryCache->messages;
        bool touched = false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Reading through as_const keeps QList from detaching; only a row that really changes
            // goes through the writable operator.
            const MailMessage &row = std::as_const(rows).at(i);
            if (row.isUnread != anyUnread && row.accountID == accountID && row.threadID == threadID) {
                rows[i].isUnread = anyUnread;
                touched = true;
            }
        }
        if (touched)
            ++m_summaryGeneration;
    }
    // Without this the next selectedMessages() would see an old revision and rebuild every row.
    m_summaryCache->revision = m_messageListRevision;
}

// Resolves the focused key to a message, first among the rows, then in the open conversation.
std::optional<MailMessage> MailStore::selectedMessage()
{
    if (isListlessKind(m_selectedMailbox) || !m_selectedMessageID)
        return std::nullopt;
    const QList<MailMessage> rows = selectedMessages();
    for (const MailMessage &row : rows) {
        if (m_selectedMessageID->matches(row))
            return row;
    }
    // The focus can be on a message inside the open conversation that is not the one standing for
    // it in the rows.
    for (const MailMessage &message : m_conversationMessages) {
        if (m_selectedMessageID->matches(message))
            return message;
    }
    return std::nullopt;
}

std::optional<MailAccount> MailStore::selectedAccount() const
{
    if (!m_selectedAccountID)
        return std::nullopt;
    for (const MailAccount &account : m_accounts) {
        if (account.id == *m_selectedAccountID)
            return account;
    }
    return std::nullopt;
}

// Gives nothing once the message's account has been removed; the spam and removal steps skip such
// messages.
std::optional<MailAccount> MailStore::account(const MailMessage &message) const
{
    for (const MailAccount &account : m_accounts) {
        if (account.id == message.accountID)
            return account;
    }
    return std::nullopt;
}

QList<MailContact> MailStore::contacts(const QString &accountID) const
{
    return m_contactsByAccount.value(accountID);
}

std::optional<MailContact> MailStore::selectedContact() const
{
    if (!m_selectedAccountID || !m_selectedContactID)
        return std::nullopt;
    for (const MailContact &contact : contacts(*m_selectedAccountID)) {
        if (contact.id() == *m_selectedContactID)
            return contact;
    }
    return std::nullopt;
}

// In the unified list one loading account is enough; otherwise only the selected account's source
// counts.
bool MailStore::isSelectedAccountLoading() const
{
    if (isListlessKind(m_selectedMailbox))
        return false;
    if (m_isUnifiedInboxSelected) {
        return std::any_of(m_accounts.cbegin(), m_accounts.cend(), [this](const MailAccount &account) {
            return m_loadingMailboxKeys.contains(mailboxKey(account.id, m_selectedMailbox));
        });
    }
    if (!m_selectedAccountID)
        return false;
    return m_loadingMailboxKeys.contains(selectedSourceKey(*m_selectedAccountID));
}

// Paging needs one account and one mailbox or label as its source, which search results, the
// unified list and the snoozed records do not have.
bool MailStore::canLoadMoreSelectedMailbox() const
{
    if (m_searchResults || m_isUnifiedInboxSelected || m_selectedMailbox == MailboxKind::snoozed
        || isListlessKind(m_selectedMailbox) || !m_selectedAccountID)
        return false;
    // A source with no paging state recorded yet counts as having no more.
    return m_mailboxHasMore.value(selectedSourceKey(*m_selectedAccountID), false);
}

qint64 MailStore::unifiedUnreadCount() const
{
    qint64 total = 0;
    for (const MailAccount &account : m_accounts)
        total += account.unreadCount;
    return total;
}

// The sending identity comes before the unified title, and that before a label or mailbox. A label
// named Work with a selected account gives Work, the dash and the account's email.
QString MailStore::inboxTitle() const
{
    if (m_selectedSendingIdentity)
        return m_selectedSendingIdentity->email;
    if (m_isUnifiedInboxSelected)
        return QStringLiteral("All Inboxes");
    const std::optional<MailAccount> account = selectedAccount();
    const QString base = m_selectedUserLabelName ? *m_selectedUserLabelName : title(m_selectedMailbox);
    return account ? base + emDashSeparator + account->email : base;
}

QString MailStore::selectedMailboxDisplayName() const
{
    return m_selectedUserLabelName ? *m_selectedUserLabelName : title(m_selectedMailbox);
}

// The label form must stay the same as the one selectedMessages() looks up, so that the loading
// and paging flags speak of the list being shown.
QString MailStore::selectedSourceKey(const QString &accountID) const
{
    if (m_selectedUserLabelID)
        return accountID + QStringLiteral("|label:") + *m_selectedUserLabelID;
    return mailboxKey(accountID, m_selectedMailbox);
}

// Keeps one message per key, the last copy given, then sorts newest first. The input A, B, A2,
// where A and A2 share a key, becomes A2, B before sorting; messages with equal times keep that
// order.
QList<MailMessage> MailStore::deduplicatedMessages(const QList<MailMessage> &messages)
{
    QHash<MessageKey, qsizetype> positions;
    QList<MailMessage> kept;
    kept.reserve(messages.size());
    for (const MailMessage &message : messages) {
        const MessageKey key = MessageKey::of(message);
        const auto found = positions.constFind(key);
        if (found != positions.cend()) {
            kept[found.value()] = message;
        } else {
            // The size before the append is the index the message is about to get.
            positions.insert(key, kept.size());
            kept.append(message);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });
    return kept;
}

// The marked rows in the order shown, or the focused message when no marked key has a row. Marked
// keys without a row are ignored.
QList<MailMessage> MailStore::messagesSelectedForAction()
{
    QList<MailMessage> chosen;
    const QList<MailMessage> rows = selectedMessages();
    for (const MailMessage &row : rows) {
        if (m_selectedMessageIDs.contains(MessageKey::of(row)))
            chosen.append(row);
    }
    if (!chosen.isEmpty())
        return chosen;
    if (const std::optional<MailMessage> focused = selectedMessage())
        return {*focused};
    return {};
}

} // namespace pelmar
