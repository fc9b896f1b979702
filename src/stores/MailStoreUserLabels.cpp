// User labels on messages: the label names offered for the selection, creating, renaming
// and deleting labels, applying, moving and removing them, and the local patches after each.
#include "stores/MailStore.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>

namespace pelmar {

namespace {

bool isUserLabel(const GmailLabel &label)
{
    return label.type.toUpper() == QLatin1String("USER");
}

QCollator nameCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QStringList sortedNames(const QSet<QString> &names)
{
    QStringList list(names.cbegin(), names.cend());
    // The set has no order of its own: sort by name first so ties come out the same way.
    std::sort(list.begin(), list.end());
    const QCollator collator = nameCollator();
    std::stable_sort(list.begin(), list.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return list;
}

void sortLabels(QList<GmailLabel> &labels)
{
    const QCollator collator = nameCollator();
    std::stable_sort(labels.begin(), labels.end(),
                     [&collator](const GmailLabel &a, const GmailLabel &b) { return collator.compare(a.name, b.name) < 0; });
}

QString labelMailboxKey(const QString &accountID, const QString &labelID)
{
    return accountID + QStringLiteral("|label:") + labelID;
}

// The account's label of that name: the selection may span accounts, each with its own ids.
std::optional<GmailLabel> labelNamed(const QList<GmailLabel> &labels, const QString &name)
{
    for (const GmailLabel &candidate : labels) {
        if (candidate.name == name)
            return candidate;
    }
    return std::nullopt;
}

// Into another label: a move out of the inbox, or the new label applied and the open one
// removed.
QCoro::Task<void> moveToLabelAtProvider(QPointer<MailStore> store, QString labelID, std::optional<QString> openLabel,
                                        QString messageID, QString accountID)
{
    if (!openLabel) {
        auto moving = store->gmail().moveToLabel(labelID, messageID, accountID);
        co_await moving;
        co_return;
    }
    auto applying = store->gmail().applyLabel(labelID, messageID, accountID);
    co_await applying;
    if (!store)
        co_return;
    auto removing = store->gmail().removeLabel(*openLabel, messageID, accountID);
    co_await removing;
}

} // namespace

// ---- Label lists ----------------------------------------------------------------------------

QStringList MailStore::availableUserLabelNames()
{
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        return {};
    std::optional<QSet<QString>> common;
    QSet<QString> seenAccounts;
    for (const MailMessage &message : selection) {
        if (seenAccounts.contains(message.accountID))
            continue;
        seenAccounts.insert(message.accountID);
        QSet<QString> names;
        for (const GmailLabel &label : m_labelsByAccount.value(message.accountID)) {
            if (isUserLabel(label))
                names.insert(label.name);
        }
        common = common ? common->intersect(names) : names;
    }
    return sortedNames(common.value_or(QSet<QString>()));
}

QStringList MailStore::selectedAppliedUserLabelNames()
{
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        return {};
    std::optional<QSet<QString>> common;
    for (const MailMessage &message : selection) {
        QSet<QString> names;
        for (const GmailLabel &label : m_labelsByAccount.value(message.accountID)) {
            if (isUserLabel(label) && message.labelIDs.contains(label.id))
                names.insert(label.name);
        }
        common = common ? common->intersect(names) : names;
    }
    return sortedNames(common.value_or(QSet<QString>()));
}

QStringList MailStore::availableMoveLabelNames()
{
    QStringList names = availableUserLabelNames();
    if (m_selectedUserLabelName)
        names.removeAll(*m_selectedUserLabelName);
    return names;
}

QList<GmailLabel> MailStore::userLabels(const QString &accountID) const
{
    QList<GmailLabel> labels;
    for (const GmailLabel &label : m_labelsByAccount.value(accountID)) {
        if (isUserLabel(label))
            labels.append(label);
    }
    sortLabels(labels);
    return labels;
}

// ---- Create, rename, delete ------------------------------------------------------------------

QCoro::Task<bool> MailStore::createUserLabel(QString name)
{
    const std::optional<MailAccount> account = selectedAccount();
    if (!account || account->isDemo)
        co_return false;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter a name for the Gmail label."));
        co_return false;
    }
    QPointer<MailStore> self(this);
    GmailLabel created;
    try {
        auto creating = m_gmail->createLabel(trimmed, account->id);
        created = co_await creating;
    } catch (...) {
        if (self)
            setErrorMessage(userMessage(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;
    ++m_labelEditsByAccount[account->id];
    QHash<QString, QList<GmailLabel>> all = m_labelsByAccount;
    QList<GmailLabel> &labels = all[account->id];
    labels.append(created);
    sortLabels(labels);
    setLabelsByAccount(all);
    co_return true;
}

QCoro::Task<bool> MailStore::renameUserLabel(GmailLabel label, QString name)
{
    const std::optional<MailAccount> account = selectedAccount();
    if (!account || account->isDemo)
        co_return false;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter a name for the Gmail label."));
        co_return false;
    }
    QPointer<MailStore> self(this);
    GmailLabel renamed;
    try {
        auto renaming = m_gmail->renameLabel(label.id, trimmed, account->id);
        renamed = co_await renaming;
    } catch (...) {
        if (self)
            setErrorMessage(userMessage(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;
    ++m_labelEditsByAccount[account->id];
    QHash<QString, QList<GmailLabel>> all = m_labelsByAccount;
    const auto entry = all.find(account->id);
    if (entry != all.end()) {
        const auto found = std::find_if(entry->begin(), entry->end(), [&label](const GmailLabel &l) { return l.id == label.id; });
        if (found != entry->end()) {
            *found = renamed;
            sortLabels(*entry);
            setLabelsByAccount(all);
        }
    }
    if (m_selectedUserLabelID == label.id)
        setSelectedUserLabelName(renamed.name);
    co_return true;
}

QCoro::Task<bool> MailStore::deleteUserLabel(GmailLabel label)
{
    const std::optional<MailAccount> account = selectedAccount();
    if (!account || account->isDemo)
        co_return false;
    QPointer<MailStore> self(this);
    try {
        auto deleting = m_gmail->deleteLabel(label.id, account->id);
        co_await deleting;
    } catch (...) {
        if (self)
            setErrorMessage(userMessage(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;

    ++m_labelEditsByAccount[account->id];
    QHash<QString, QList<GmailLabel>> all = m_labelsByAccount;
    if (all.contains(account->id)) {
        all[account->id].removeIf([&label](const GmailLabel &l) { return l.id == label.id; });
        setLabelsByAccount(all);
    }
    const QString key = labelMailboxKey(account->id, label.id);
    MessageLists byKey = m_messagesByMailboxKey;
    byKey.remove(key);
    setMessagesByMailboxKey(byKey);
    // One job on the cache's own thread holds the whole transaction.
    if (m_mailCache) {
        startTask([](QPointer<MailStore> store, QString accountID, QString cacheKey) -> QCoro::Task<void> {
            if (!store || !store->mailCache())
                co_return;
            try {
                auto removing = store->mailCache()->removeMailbox(accountID, cacheKey);
                co_await removing;
            } catch (...) {
            }
        }(self, account->id, QStringLiteral("label:") + label.id));
    }
    m_loadedRemoteMailboxKeys.remove(key);
    if (m_selectedUserLabelID == label.id)
        selectMailbox(MailboxKind::inbox);
    co_return true;
}

// ---- Apply, move, remove ------------------------------------------------------------------------

QCoro::Task<void> MailStore::performLabelAction(QString name, bool movesFromInbox)
{
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        co_return;
    setIsLoading(true);
    QPointer<MailStore> self(this);

    for (const MailMessage &message : selection) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        const std::optional<GmailLabel> label = labelNamed(m_labelsByAccount.value(owner->id), name);
        if (!label)
            continue;

        if (!movesFromInbox) {
            auto applying = providerStep(*owner, [this, &label, &message, &owner] {
                return m_gmail->applyLabel(label->id, message.id, owner->id);
            });
            const bool applied = co_await applying;
            if (!self)
                co_return;
            if (applied)
                updateLabelState(label->id, message.id, owner->id);
            continue;
        }

        if (!owner->isDemo) {
            const std::optional<QString> openLabel = m_selectedUserLabelID;
            if (openLabel == label->id)
                continue;
            auto moving = providerStep(*owner, [&self, &label, &openLabel, &message, &owner] {
                return moveToLabelAtProvider(self, label->id, openLabel, message.id, owner->id);
            });
            const bool moved = co_await moving;
            if (!self)
                co_return;
            if (!moved)
                continue;
        }
        // The local move, decided by what is shown now.
        if (const std::optional<QString> openLabel = m_selectedUserLabelID) {
            updateLabelState(label->id, message.id, owner->id);
            removeLabelMessageLocally(message, owner->id, *openLabel);
        } else if (m_selectedMailbox != MailboxKind::inbox) {
            updateLabelState(label->id, message.id, owner->id);
        } else {
            removeLocally(message, owner->id, MailboxKind::inbox);
        }
    }

    if (const std::optional<QString> selected = m_selectedAccountID) {
        auto refreshing = refreshLabels(*selected, false);
        co_await refreshing;
        if (!self)
            co_return;
    }
    setIsLoading(false);
}

QCoro::Task<void> MailStore::removeLabel(QString name)
{
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        co_return;
    setIsLoading(true);
    QPointer<MailStore> self(this);

    for (const MailMessage &message : selection) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        const std::optional<GmailLabel> label = labelNamed(m_labelsByAccount.value(owner->id), name);
        if (!label)
            continue;
        auto removing = providerStep(*owner, [this, &label, &message, &owner] {
            return m_gmail->removeLabel(label->id, message.id, owner->id);
        });
        const bool removed = co_await removing;
        if (!self)
            co_return;
        if (!removed)
            continue;
        removeLabelState(label->id, message.id, owner->id);
        if (m_selectedUserLabelID == label->id)
            removeLabelMessageLocally(message, owner->id, label->id);
    }

    if (const std::optional<QString> selected = m_selectedAccountID) {
        auto refreshing = refreshLabels(*selected, false);
        co_await refreshing;
        if (!self)
            co_return;
    }
    setIsLoading(false);
}

// ---- Local patches ---------------------------------------------------------------------------

namespace {

// Patches the first copy of the message; true when the list changed. Search results and
// the conversation may hold other accounts' messages under the same id.
bool patchFirst(QList<MailMessage> &list, const MessageKey &key, const std::function<void(MailMessage &)> &change)
{
    for (MailMessage &message : list) {
        if (key.matches(message)) {
            change(message);
            return true;
        }
    }
    return false;
}

} // namespace

void MailStore::updateLabelState(const QString &labelID, const QString &messageID, const QString &accountID)
{
    patchMessageCopies(accountID, [&](QList<MailMessage> &list) {
        return patchFirst(list, MessageKey{accountID, messageID}, [&labelID](MailMessage &message) {
            if (!message.labelIDs.contains(labelID))
                message.labelIDs.append(labelID);
        });
    });
    writeToCacheLater(messageID, accountID);
}

void MailStore::removeLabelState(const QString &labelID, const QString &messageID, const QString &accountID)
{
    patchMessageCopies(accountID, [&](QList<MailMessage> &list) {
        return patchFirst(list, MessageKey{accountID, messageID},
                          [&labelID](MailMessage &message) { message.labelIDs.removeAll(labelID); });
    });
    writeToCacheLater(messageID, accountID);
}

void MailStore::removeLabelMessageLocally(const MailMessage &message, const QString &accountID, const QString &labelID)
{
    const QString key = labelMailboxKey(accountID, labelID);
    const auto entry = m_messagesByMailboxKey.constFind(key);
    if (entry == m_messagesByMailboxKey.cend())
        return;
    QList<MailMessage> list = entry.value();
    const MessageKey removed{accountID, message.id};
    const auto found = std::find_if(list.cbegin(), list.cend(), [&removed](const MailMessage &m) { return removed.matches(m); });
    if (found == list.cend())
        return;
    const qsizetype index = found - list.cbegin();
    list.removeAt(index);
    MessageLists byKey = m_messagesByMailboxKey;
    byKey.insert(key, list);
    setMessagesByMailboxKey(byKey);

    if (m_mailCache) {
        startTask([](QPointer<MailStore> store, QString messageID, QString accountID, QString cacheKey) -> QCoro::Task<void> {
            if (!store || !store->mailCache())
                co_return;
            try {
                auto removing = store->mailCache()->remove(messageID, accountID, cacheKey);
                co_await removing;
            } catch (...) {
            }
        }(QPointer<MailStore>(this), message.id, accountID, QStringLiteral("label:") + labelID));
    }

    if (m_searchResults) {
        QList<MailMessage> results = *m_searchResults;
        results.removeIf([&removed](const MailMessage &m) { return removed.matches(m); });
        setSearchResults(results);
    }

    if (list.isEmpty()) {
        setSelectedMessageID(std::nullopt);
        setSelectedMessageIDs({});
        beginLoadingConversation(std::nullopt);
        return;
    }
    const MailMessage next = list.at(std::min(index, list.size() - 1));
    setSelectedMessageID(MessageKey::of(next));
    setSelectedMessageIDs({MessageKey::of(next)});
    beginLoadingConversation(next);
}

} // namespace pelmar
