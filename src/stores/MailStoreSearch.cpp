// Search at the providers of the accounts in scope, merged newest first, with stale
// results dropped by request identifier and scope; and the list of a sending identity.
#include "stores/MailStore.h"

#include <algorithm>
#include <memory>

namespace pelmar {

namespace {

constexpr int searchLimit = 50;
const QString archiveFilter = QStringLiteral("-in:inbox -in:sent -in:drafts -in:spam -in:trash");

struct SearchTarget
{
    QString accountID;
    std::optional<QString> labelID;
    QString query;
};

// One account's search; its failure only means it contributes nothing. Results are
// appended when the search ends, so the merged list keeps the order of finishing.
QCoro::Task<void> searchChild(MailServiceRouter *router, SearchTarget target, StopToken stop,
                              std::shared_ptr<QList<MailMessage>> results)
{
    try {
        auto searching = router->search(target.accountID, target.labelID, target.query, searchLimit, stop);
        const QList<MailMessage> found = co_await searching;
        results->append(found);
    } catch (...) {
    }
}

} // namespace

QCoro::Task<void> MailStore::searchSelectedMailbox(QString text)
{
    // Steps 1 to 3.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && !m_selectedSendingIdentity) {
        clearSearch();
        co_return;
    }
    if (isLocalOnly(m_selectedMailbox) && !m_selectedUserLabelID) {
        clearSearch();
        co_return;
    }

    // Step 4: the scope.
    const MailboxKind kind = m_selectedMailbox;
    const std::optional<QString> userLabelID = m_selectedUserLabelID;
    const bool unified = m_isUnifiedInboxSelected;
    const std::optional<QString> gmailLabel = userLabelID ? userLabelID : gmailLabelID(kind);
    QStringList parts;
    if (!userLabelID && kind == MailboxKind::archive)
        parts.append(archiveFilter);
    if (m_selectedSendingIdentity) {
        const QString &email = m_selectedSendingIdentity->email;
        parts.append(QStringLiteral("{to:") + email + QStringLiteral(" from:") + email + QLatin1Char('}'));
    }
    parts.append(trimmed);
    const QString gmailQuery = parts.join(QLatin1Char(' '));

    // Step 5.
    QList<MailAccount> targets;
    if (unified) {
        for (const MailAccount &account : std::as_const(m_accounts)) {
            if (!account.isDemo)
                targets.append(account);
        }
        if (targets.isEmpty())
            co_return;
    } else {
        const std::optional<MailAccount> selected = selectedAccount();
        if (!selected || selected->isDemo) {
            clearSearch();
            co_return;
        }
        targets.append(*selected);
    }

    // Step 6.
    const QUuid requestID = QUuid::createUuid();
    m_searchRequestID = requestID;
    setIsSearching(true);
    setActiveSearchQuery(trimmed);

    // Step 7.
    QPointer<MailStore> self(this);
    auto results = std::make_shared<QList<MailMessage>>();
    std::vector<QCoro::Task<void>> children;
    for (const MailAccount &account : std::as_const(targets)) {
        SearchTarget target{account.id, std::nullopt, trimmed};
        switch (account.provider) {
        case MailProvider::google:
            target.labelID = gmailLabel;
            target.query = gmailQuery;
            break;
        case MailProvider::microsoft365:
            break;
        case MailProvider::yahoo:
        case MailProvider::imap:
            target.labelID = rawValue(kind);
            break;
        }
        children.push_back(searchChild(m_gmail.get(), target, m_lifetime.token(), results));
    }
    try {
        auto all = whenAll(std::move(children));
        co_await all;
    } catch (...) {
    }
    if (!self)
        co_return;

    // Step 8. Messages of an account removed meanwhile are left out.
    QList<MailMessage> merged;
    merged.reserve(results->size());
    for (const MailMessage &message : std::as_const(*results)) {
        if (accountWithID(message.accountID))
            merged.append(message);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });

    // Steps 9 and 10.
    const bool current = m_selectedMailbox == kind && m_selectedUserLabelID == userLabelID
                         && m_isUnifiedInboxSelected == unified && m_searchRequestID == requestID
                         && m_activeSearchQuery == trimmed;
    if (current) {
        setSearchResults(merged);
        focusFirstRow();
        beginLoadingConversation(selectedMessage());
    }
    // Step 11: a newer search resets the flag itself.
    if (m_searchRequestID == requestID)
        setIsSearching(false);
}

void MailStore::clearSearch()
{
    if (m_selectedSendingIdentity) {
        // The identity's list is itself a search: list its mail again.
        m_searchRequestID.reset();
        setActiveSearchQuery(QString());
        setSearchResults(QList<MailMessage>());
        startTask(searchSelectedMailbox(QString()));
        return;
    }
    const bool hadResults = m_searchResults.has_value();
    m_searchRequestID.reset();
    setActiveSearchQuery(QString());
    setSearchResults(std::nullopt);
    setIsSearching(false);
    if (hadResults) {
        focusFirstRow();
        beginLoadingConversation(selectedMessage());
    }
}

} // namespace pelmar
