/*
 * Builds a searchable list of commands from the store, tracks one highlighted entry by its id, and
 * runs an entry on request. A new query rebuilds and filters the whole list, then highlights its
 * first match. Keys and pointer both move that same highlight, and running an entry closes the
 * presenter before the action starts. The actions hold guarded store pointers and copied values
 * instead of the model, so they can outlive it.
 */
#include "views/window/CommandPaletteModel.h"

#include "platform/Async.h"
#include "stores/MailStore.h"
#include "views/shell/Shortcuts.h"
#include "views/window/NavigationRowDelegate.h"

#include <QPointer>

namespace pelmar {

namespace {

// The guarded pointer is passed by value, so the coroutine's frame keeps its own copy after the
// calling closure is gone. The unified inbox is selected before the search, because the search
// call names no mailbox and works on the current selection.
QCoro::Task<void> showLinkedInNotifications(QPointer<MailStore> store)
{
    if (!store)
        co_return;
    store->selectUnifiedInbox();
    auto search = store->searchSelectedMailbox(SmartFolder::linkedinNotifications().query);
    co_await search;
}

QCoro::Task<void> refreshSelected(QPointer<MailStore> store)
{
    if (!store)
        co_return;
    auto task = store->refreshSelectedAccount();
    co_await task;
}

// The same three kinds rule out Refresh in CommandBarState::from, so a new kind of local list
// needs adding in both places.
bool isRefreshable(MailboxKind kind)
{
    return kind != MailboxKind::drafts && kind != MailboxKind::scheduled && kind != MailboxKind::contacts;
}

} // namespace

// The first filtering runs with an empty query and so keeps every command, but nothing is
// highlighted until setQuery is called.
CommandPaletteModel::CommandPaletteModel(MailStore &store, QUndoStack *undoStack, std::function<void()> close,
                                         QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_undoStack(undoStack)
    , m_close(std::move(close))
{
    refilter();
}

QList<CommandPaletteCommand> CommandPaletteModel::commands() const
{
    MailStore &store = m_store;
    // Becomes null when the store is destroyed, which each action checks before using it.
    QPointer<MailStore> guarded(&store);
    QList<CommandPaletteCommand> list;
    const std::optional<MailAccount> account = store.selectedAccount();

    // Compose and the mailbox entries show the account's email, so both need a selected account.
    if (account) {
        list.append({QStringLiteral("compose"), QStringLiteral("Compose New Message"), account->email,
                     QStringLiteral("square.and.pencil"), nativeShortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)),
                     {QStringLiteral("write"), QStringLiteral("email")},
                     [guarded] {
                         if (guarded)
                             guarded->setComposeMode(ComposeMode::new_());
                     }});
    }
    if (isRefreshable(store.selectedMailbox())) {
        list.append({QStringLiteral("refresh"), QStringLiteral("Refresh Current Mailbox"), store.inboxTitle(),
                     QStringLiteral("arrow.clockwise"), nativeShortcutText(QKeySequence(Qt::CTRL | Qt::Key_R)),
                     {QStringLiteral("sync"), QStringLiteral("reload")},
                     [guarded] { startTask(refreshSelected(guarded)); }});
    }
    if (store.accounts().size() >= 2) {
        list.append({QStringLiteral("unified"), QStringLiteral("Open All Inboxes"),
                     QStringLiteral("Messages from every connected account"), QStringLiteral("tray.2.fill"),
                     std::nullopt, {QStringLiteral("unified"), QStringLiteral("all accounts")},
                     [guarded] {
                         if (guarded)
                             guarded->selectUnifiedInbox();
                     }});
    }
    list.append({QStringLiteral("linkedin-messaging"), QStringLiteral("Open LinkedIn Messaging Companion"),
                 QStringLiteral("Draft here, then review and send on LinkedIn"), QStringLiteral("link.circle.fill"),
                 std::nullopt,
                 {QStringLiteral("linkedin"), QStringLiteral("message"), QStringLiteral("draft"),
                  QStringLiteral("social")},
                 [guarded] {
                     if (guarded)
                         guarded->setIsLinkedInCompanionPresented(true);
                 }});
    list.append({QStringLiteral("linkedin-notifications"), QStringLiteral("Open LinkedIn Notifications"),
                 QStringLiteral("LinkedIn email notifications across your accounts"), QStringLiteral("bell.badge"),
                 std::nullopt,
                 {QStringLiteral("linkedin"), QStringLiteral("notifications"), QStringLiteral("smart folder")},
                 [guarded] { startTask(showLinkedInNotifications(guarded)); }});
    for (const MailAccount &each : store.accounts()) {
        // The closure captures this copy, since the loop's reference does not last until the
        // command runs.
        const QString id = each.id;
        list.append({QStringLiteral("account-") + id, QStringLiteral("Open ") + each.displayName, each.email,
                     QStringLiteral("envelope.circle"), std::nullopt,
                     {QStringLiteral("account"), QStringLiteral("inbox")},
                     [guarded, id] {
                         if (guarded)
                             guarded->selectAccount(id);
                     }});
    }
    if (account) {
        for (MailboxKind kind : allCases<MailboxKind>()) {
            // Both values go into one arg call, so a percent sign inside the account id cannot be
            // taken for the second place marker. The account id also keeps these ids distinct
            // between accounts.
            list.append({QStringLiteral("mailbox-%1-%2").arg(account->id, rawValue(kind)),
                         QStringLiteral("Open ") + title(kind), account->email, systemImage(kind), std::nullopt,
                         {QStringLiteral("mailbox"), rawValue(kind)},
                         [guarded, kind] {
                             if (guarded)
                                 guarded->selectMailbox(kind);
                         }});
        }
    }
    if (const std::optional<MailMessage> message = store.selectedMessage()) {
        // Reply captures this copy, so it answers the message that was selected when the list was
        // built, even if the selection has moved since.
        const MailMessage m = *message;
        // A local copy lets the archive closure capture the pointer itself. Capturing the member
        // would capture the model, which may be gone by the time the action runs.
        QUndoStack *undo = m_undoStack;
        list.append({QStringLiteral("reply"), QStringLiteral("Reply to Selected Message"), m.subject,
                     QStringLiteral("arrowshape.turn.up.left"), std::nullopt, {QStringLiteral("respond")},
                     [guarded, m] {
                         if (guarded)
                             guarded->setComposeMode(ComposeMode::reply(m));
                     }});
        list.append({QStringLiteral("archive"), QStringLiteral("Archive Selected Message"), m.subject,
                     QStringLiteral("archivebox"), std::nullopt, {QStringLiteral("remove inbox")},
                     [guarded, undo] {
                         // The command bar's rule holds here too: archiving is an inbox action.
                         if (!guarded || guarded->selectedMailbox() != MailboxKind::inbox)
                             return;
                         // The mailbox is tested when the command runs, not when the list is
                         // built, so the entry is listed in other mailboxes too but does nothing
                         // there.
                         startTask(guarded->archiveSelectedMessage(undo));
                     }});
        list.append({QStringLiteral("unread"), QStringLiteral("Mark Selected Message Unread"), m.subject,
                     QStringLiteral("envelope.badge"), std::nullopt, {QStringLiteral("read later")},
                     [guarded] {
                         if (guarded)
                             startTask(guarded->markSelectedAsUnread());
                     }});
        list.append({QStringLiteral("star"),
                     m.isStarred ? QStringLiteral("Remove Star") : QStringLiteral("Star Selected Message"), m.subject,
                     m.isStarred ? QStringLiteral("star.slash") : QStringLiteral("star"), std::nullopt,
                     {QStringLiteral("favorite"), QStringLiteral("important")},
                     [guarded] {
                         if (guarded)
                             startTask(guarded->toggleStar(std::nullopt));
                     }});
    }
    return list;
}

// Rebuilds the list from the store's present state, so store changes show up at the next
// filtering. The highlight is left alone here and may name a command that is no longer listed;
// setQuery sets it again afterwards.
void CommandPaletteModel::refilter()
{
    beginResetModel();
    m_filtered.clear();
    const QString needle = m_query.trimmed();
    for (CommandPaletteCommand &command : commands()) {
        if (!needle.isEmpty()) {
            // Title, detail and keywords are joined with spaces and searched as one text, ignoring
            // case. A query may therefore span neighbouring parts: "write email" finds Compose
            // through its two keywords, while "email write" does not match them.
            QStringList parts{command.title, command.detail.value_or(QString())};
            parts += command.keywords;
            if (!parts.join(QLatin1Char(' ')).contains(needle, Qt::CaseInsensitive))
                continue;
        }
        m_filtered.append(std::move(command));
    }
    endResetModel();
}

void CommandPaletteModel::setQuery(const QString &query)
{
    // The order matters: refilter reads the stored query, and the highlight is taken from the list
    // that refilter leaves.
    m_query = query;
    refilter();
    setSelectedCommandID(m_filtered.isEmpty() ? std::nullopt : std::optional<QString>(m_filtered.first().id));
}

void CommandPaletteModel::setSelectedCommandID(const std::optional<QString> &id)
{
    // An unchanged id ends here without signals, so selectionChanged does not fire when a new
    // query keeps the same first match.
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    // The old and the new row both need repainting, so the whole range is reported, limited to the
    // highlight role.
    if (!m_filtered.isEmpty())
        emit dataChanged(index(0), index(int(m_filtered.size()) - 1), {NavigationRole::Highlighted});
    emit selectionChanged();
}

void CommandPaletteModel::moveSelection(int step)
{
    if (m_filtered.isEmpty())
        return;
    const int length = int(m_filtered.size());
    int start = -1;
    for (int i = 0; m_selectedID && i < length; ++i) {
        if (m_filtered[i].id == *m_selectedID)
            start = i;
    }
    // With no listed highlight, the start lies just outside the list. In a list of five, a step of
    // 1 goes from -1 to row 0, and a step of -1 goes from 5 to row 4.
    if (start < 0)
        start = step > 0 ? -1 : length;
    // Clamping stops the highlight at the ends instead of wrapping: from row 4 of five, a step of
    // 1 gives 5, which is cut back to 4.
    const int next = std::clamp(start + step, 0, length - 1);
    setSelectedCommandID(m_filtered[next].id);
}

// The id is looked up again in the filtered list, so a highlight that was filtered out runs
// nothing.
void CommandPaletteModel::runSelected()
{
    if (!m_selectedID)
        return;
    for (int i = 0; i < m_filtered.size(); ++i) {
        if (m_filtered[i].id == *m_selectedID) {
            runAt(i);
            return;
        }
    }
}

void CommandPaletteModel::runAt(int row)
{
    if (row < 0 || row >= m_filtered.size())
        return;
    // Copy first: closing the sheet may delete this model.
    const std::function<void()> action = m_filtered[row].action;
    // After this call no member may be touched; only the two local copies are used.
    const std::function<void()> close = m_close;
    if (close)
        close();
    if (action)
        action();
}

int CommandPaletteModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index, so every real item reports no
    // children.
    return parent.isValid() ? 0 : int(m_filtered.size());
}

QVariant CommandPaletteModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_filtered.size())
        return {};
    const CommandPaletteCommand &c = m_filtered[index.row()];
    switch (role) {
    case Qt::DisplayRole: return c.title;
    case NavigationRole::Id: return c.id;
    // A missing detail gives an invalid variant, which a delegate can tell apart from an empty
    // text. The shortcut below works the same way.
    case NavigationRole::Detail: return c.detail ? QVariant(*c.detail) : QVariant();
    case NavigationRole::Symbol: return c.symbol;
    case NavigationRole::Trailing: return c.shortcut ? QVariant(*c.shortcut) : QVariant();
    case NavigationRole::TrailingMonospace: return true;
    // The highlight is compared by id, not by row, so it follows a command whose position changes.
    case NavigationRole::Highlighted: return m_selectedID && *m_selectedID == c.id;
    case NavigationRole::Bold: return true;
    default: return {};
    }
}

} // namespace pelmar
