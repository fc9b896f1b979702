// The message list's logic: rows, control states, stepping, selection and the unread loop.
#include "views/list/InboxModel.h"

#include "stores/MailStore.h"

#include <chrono>

namespace pelmar {

QString rawValue(InboxFilter filter)
{
    return filter == InboxFilter::unread ? QStringLiteral("unread") : QStringLiteral("all");
}

InboxModel::InboxModel(MailStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    m_scope = {store.selectedAccountID(), store.isUnifiedInboxSelected(), int(store.selectedMailbox()),
               store.selectedUserLabelID()};
    const auto relay = [this] { storeChanged(); };
    for (auto signal : {&MailStore::messagesByAccountChanged, &MailStore::sentMessagesByAccountChanged,
                        &MailStore::messagesByMailboxKeyChanged, &MailStore::snoozedMessagesChanged,
                        &MailStore::searchResultsChanged, &MailStore::accountsChanged,
                        &MailStore::selectedSendingIdentityChanged, &MailStore::selectedMessageIDsChanged,
                        &MailStore::selectedMessageIDChanged, &MailStore::aiInsightsByConversationChanged,
                        &MailStore::loadingMailboxKeysChanged, &MailStore::loadingMoreMailboxKeysChanged,
                        &MailStore::loadingUnreadAccountIDsChanged, &MailStore::unreadLoadErrorsChanged,
                        &MailStore::isSearchingChanged, &MailStore::activeSearchQueryChanged,
                        &MailStore::selectedUserLabelNameChanged, &MailStore::labelsByAccountChanged})
        connect(&store, signal, this, relay);
    for (auto signal : {&MailStore::selectedAccountIDChanged, &MailStore::isUnifiedInboxSelectedChanged,
                        &MailStore::selectedMailboxChanged, &MailStore::selectedUserLabelIDChanged})
        connect(&store, signal, this, [this] { scopeChanged(); });
}

InboxModel::~InboxModel()
{
    if (m_unreadStop)
        m_unreadStop->requestStop();
}

// ---- View state -----------------------------------------------------------------------

void InboxModel::setFilter(InboxFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit filterChanged();
    restartUnreadLoop();
    preserveVisibleSelection();
    emit changed();
}

void InboxModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Editing the text after a server search drops its results: the list goes back to
    // narrowing the mailbox locally.
    if (text.isEmpty())
        m_store.clearSearch();
    else if (m_store.searchResults() && text != m_store.activeSearchQuery())
        m_store.clearSearch();
    preserveVisibleSelection();
    emit changed();
}

void InboxModel::setSearchFocused(bool focused)
{
    if (focused == m_searchFocused)
        return;
    m_searchFocused = focused;
    emit searchFocusChanged();
}

// ---- Derived values -------------------------------------------------------------------

QList<MailMessage> InboxModel::filtered(const QList<MailMessage> &messages, InboxFilter filter,
                                        const QString &searchText, bool searchResultsShown)
{
    const bool matchText = !searchText.isEmpty() && !searchResultsShown;
    if (filter == InboxFilter::all && !matchText)
        return messages;
    QList<MailMessage> result;
    result.reserve(messages.size());
    for (const MailMessage &message : messages) {
        if (filter == InboxFilter::unread && !message.isUnread)
            continue;
        if (matchText && !message.sender.contains(searchText, Qt::CaseInsensitive)
            && !message.subject.contains(searchText, Qt::CaseInsensitive)
            && !message.preview.contains(searchText, Qt::CaseInsensitive))
            continue;
        result.append(message);
    }
    return result;
}

QList<MailMessage> InboxModel::filteredMessages() const
{
    const QList<MailMessage> source = m_store.selectedMessages();
    const quint64 generation = m_store.selectedMessagesGeneration();
    const bool searchResultsShown = m_store.searchResults().has_value();
    if (m_filterMemo && m_filterMemo->sourceGeneration == generation && m_filterMemo->sourceData == source.constData()
        && m_filterMemo->sourceSize == source.size() && m_filterMemo->filter == m_filter
        && m_filterMemo->searchText == m_searchText && m_filterMemo->searchResultsShown == searchResultsShown)
        return m_filterMemo->result ? *m_filterMemo->result : source;
    QList<MailMessage> result = filtered(source, m_filter, m_searchText, searchResultsShown);
    const bool keepsEveryRow = result.constData() == source.constData() && result.size() == source.size();
    m_filterMemo = FilterMemo{generation, source.constData(), source.size(), m_filter, m_searchText, searchResultsShown,
                              keepsEveryRow ? std::nullopt : std::optional<QList<MailMessage>>(result)};
    ++m_filterGeneration;
    return result;
}

quint64 InboxModel::filteredGeneration() const
{
    // Brings the memo up to date first.
    filteredMessages();
    return m_filterGeneration;
}

QString InboxModel::unreadFetchKey() const
{
    const QString scope = m_store.isUnifiedInboxSelected() ? QStringLiteral("unified")
                                                           : m_store.selectedAccountID().value_or(QStringLiteral("none"));
    return QStringList{rawValue(m_filter), scope, rawValue(m_store.selectedMailbox()),
                       m_store.selectedUserLabelID().value_or(QStringLiteral("none"))}
        .join(QLatin1Char('-'));
}

QString InboxModel::searchPlaceholder() const
{
    if (m_store.isUnifiedInboxSelected())
        return QStringLiteral("Search every connected inbox");
    return QStringLiteral("Search ") + m_store.selectedMailboxDisplayName().toLower();
}

InboxModel::Content InboxModel::content() const
{
    if (!m_store.selectedAccount() && !m_store.isUnifiedInboxSelected())
        return Content::noAccount;
    const bool empty = filteredMessages().isEmpty();
    if (empty && m_searchText.isEmpty()
        && (m_store.isSelectedAccountLoading()
            || (m_filter == InboxFilter::unread && m_store.isLoadingUnread())))
        return Content::loading;
    return empty ? Content::empty : Content::list;
}

QString InboxModel::loadingText() const
{
    return QStringLiteral("Loading ") + m_store.selectedMailboxDisplayName().toLower() + QStringLiteral("…");
}

QString InboxModel::emptyTitle() const
{
    if (!m_searchText.isEmpty())
        return QStringLiteral("No matching messages");
    if (m_filter == InboxFilter::unread)
        return m_store.unreadLoadError() ? QStringLiteral("Couldn’t load unread messages")
                                                 : QStringLiteral("No unread messages");
    return m_store.selectedMailboxDisplayName() + QStringLiteral(" is empty");
}

QString InboxModel::emptySymbol() const
{
    return m_filter == InboxFilter::unread ? QStringLiteral("envelope.open") : QStringLiteral("tray");
}

std::optional<QString> InboxModel::selectedCountText() const
{
    const qsizetype count = m_store.selectedMessageIDs().size();
    if (count < 2)
        return std::nullopt;
    return QStringLiteral("%1 selected").arg(count);
}

QString InboxModel::countText() const
{
    const qsizetype count = filteredMessages().size();
    return m_store.searchResults() ? QStringLiteral("%1 results").arg(count)
                                   : QStringLiteral("%1 loaded conversations").arg(count);
}

bool InboxModel::showsUnreadPill() const { return m_store.selectedMailbox() == MailboxKind::inbox; }

bool InboxModel::showsUnreadFailure() const
{
    return m_filter == InboxFilter::unread && m_store.unreadLoadError().has_value();
}

bool InboxModel::showsUnreadProgress() const
{
    return m_filter == InboxFilter::unread && m_store.isLoadingUnread() && !filteredMessages().isEmpty();
}

bool InboxModel::showsPagingBlock() const
{
    return m_searchText.isEmpty() && m_store.canLoadMoreSelectedMailbox()
           && !(m_filter == InboxFilter::unread && !m_store.unreadAccountIDs().isEmpty());
}

bool InboxModel::canCompose() const { return m_store.selectedAccount().has_value(); }

bool InboxModel::canSearch() const
{
    return !m_searchText.trimmed().isEmpty() && !m_store.isSearching();
}

// ---- Operations -----------------------------------------------------------------------

bool InboxModel::canMoveSelection(int step) const
{
    const QList<MailMessage> rows = filteredMessages();
    if (rows.isEmpty())
        return false;
    const auto &focused = m_store.selectedMessageID();
    if (!focused)
        return true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (focused->matches(rows.at(i)))
            return i + step >= 0 && i + step < rows.size();
    }
    return true;
}

void InboxModel::moveSelection(int step)
{
    const QList<MailMessage> rows = filteredMessages();
    if (rows.isEmpty())
        return;
    qsizetype target = step < 0 ? rows.size() - 1 : 0;
    if (const auto &focused = m_store.selectedMessageID()) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (focused->matches(rows.at(i))) {
                target = i + step;
                break;
            }
        }
    }
    if (target < 0 || target >= rows.size())
        return;
    const MessageKey id = MessageKey::of(rows.at(target));
    m_store.setSelectedMessageIDs({id});
    m_store.focusMessage(id);
}

void InboxModel::preserveVisibleSelection()
{
    const QList<MailMessage> rows = filteredMessages();
    if (const auto &focused = m_store.selectedMessageID()) {
        for (const MailMessage &row : rows) {
            if (focused->matches(row))
                return;
        }
    }
    m_store.previewMessage(rows.isEmpty() ? std::nullopt : std::optional<MessageKey>(MessageKey::of(rows.first())));
}

QList<std::pair<QString, QString>> InboxModel::searchOperators()
{
    return {{QStringLiteral("From…"), QStringLiteral("from:")},
            {QStringLiteral("To…"), QStringLiteral("to:")},
            {QStringLiteral("Subject…"), QStringLiteral("subject:")},
            {QString(), QString()},
            {QStringLiteral("Has attachment"), QStringLiteral("has:attachment")},
            {QStringLiteral("Unread"), QStringLiteral("is:unread")},
            {QStringLiteral("Starred"), QStringLiteral("is:starred")},
            {QStringLiteral("Last 7 days"), QStringLiteral("newer_than:7d")}};
}

void InboxModel::appendSearchOperator(const QString &text)
{
    QString next = m_searchText;
    if (!next.isEmpty() && !next.endsWith(QLatin1Char(' ')))
        next.append(QLatin1Char(' '));
    next.append(text);
    setSearchText(next);
    setSearchFocused(true);
}

void InboxModel::performSearch()
{
    startTask(m_store.searchSelectedMailbox(m_searchText));
}

void InboxModel::clearSearchField()
{
    setSearchText(QString());
    m_store.clearSearch();
}

void InboxModel::chooseAllMail() { setFilter(InboxFilter::all); }

void InboxModel::chooseUnread()
{
    setSearchText(QString());
    m_store.clearSearch();
    setSearchFocused(false);
    setFilter(InboxFilter::unread);
}

void InboxModel::compose()
{
    if (!canCompose())
        return;
    m_store.setComposeMode(ComposeMode::new_());
}

void InboxModel::loadOlderMail()
{
    if (m_store.isLoadingMore())
        return;
    startTask(m_store.loadMoreSelectedMailbox());
}

void InboxModel::retryUnread() { startTask(m_store.refreshUnreadInbox(StopToken())); }

void InboxModel::markRead(const MailMessage &message) { startTask(m_store.markAsRead(message)); }

void InboxModel::markUnread(const MailMessage &message) { startTask(m_store.markAsUnread(message)); }

void InboxModel::updateSelection(const QSet<MessageKey> &messages) { m_store.updateMessageSelection(messages); }

// ---- Store reactions ------------------------------------------------------------------

void InboxModel::storeChanged()
{
    // The store announces a list before it invalidates its memoised rows, and one
    // operation announces several lists: read them once, after the announcements.
    if (m_changePending)
        return;
    m_changePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePending = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void InboxModel::scopeChanged()
{
    const Scope now{m_store.selectedAccountID(), m_store.isUnifiedInboxSelected(), int(m_store.selectedMailbox()),
                    m_store.selectedUserLabelID()};
    const Scope before = m_scope;
    m_scope = now;
    restartUnreadLoop();
    if (now.unified != before.unified) {
        setSearchText(QString());
        setSearchFocused(false);
        preserveVisibleSelection();
    }
    // In the unified inbox, focusing a message of another account selects that account;
    // the search stays.
    if (now.accountID != before.accountID && !now.unified) {
        setSearchText(QString());
        setSearchFocused(false);
        preserveVisibleSelection();
    }
    if (now.mailbox != before.mailbox) {
        setSearchText(QString());
        if (MailboxKind(now.mailbox) == MailboxKind::sent)
            setFilter(InboxFilter::all);
        preserveVisibleSelection();
    }
    if (now.labelID != before.labelID) {
        setSearchText(QString());
        setFilter(InboxFilter::all);
        preserveVisibleSelection();
    }
    emit changed();
}

// ---- Unread refresh loop --------------------------------------------------------------

void InboxModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        if (m_unreadStop)
            m_unreadStop->requestStop();
        m_unreadStop.reset();
        m_runningKey.clear();
        return;
    }
    restartUnreadLoop();
}

void InboxModel::restartUnreadLoop()
{
    if (!m_active)
        return;
    const QString key = unreadFetchKey();
    if (m_unreadStop && key == m_runningKey)
        return;
    if (m_unreadStop)
        m_unreadStop->requestStop();
    m_unreadStop = std::make_unique<StopSource>();
    m_runningKey = key;
    startTask(unreadLoop(QPointer<InboxModel>(this), m_unreadStop->token()));
}

QCoro::Task<void> InboxModel::unreadLoop(QPointer<InboxModel> self, StopToken stop)
{
    if (!self || self->m_filter != InboxFilter::unread || stop.stopRequested())
        co_return;
    MailStore *store = &self->m_store;
    Clock &clock = store->clock();
    for (;;) {
        QCoro::Task<void> refresh = store->refreshUnreadInbox(stop);
        co_await refresh;
        if (!self || stop.stopRequested())
            co_return;
        QCoro::Task<void> pause = clock.sleep(std::chrono::seconds(300), stop);
        co_await pause;
        if (!self || stop.stopRequested())
            co_return;
    }
}

} // namespace pelmar
