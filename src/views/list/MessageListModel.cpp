// Message list rows: derived from the store on each change and applied as fine-grained edits.
#include "views/list/MessageListModel.h"

#include "views/list/InboxModel.h"
#include "views/rows/MessageListRoles.h"

#include "stores/MailStore.h"

#include <QDateTime>
#include <QHash>
#include <QScopedValueRollback>
#include <QSet>

namespace pelmar {

// Holds a copy of the inbox's filtered messages as list rows and turns each change into row
// signals. The constructor fills the rows once; after that InboxModel::changed drives sync(),
// which first tries updateInPlace() and otherwise builds fresh rows with rowsFor() and edits the
// old list into the new one, or resets it when a key repeats. The store's own signals just mark
// the looked-up names and priorities stale, and the lookups wait for the next sync(). m_rows and
// m_rowByKey agree again once sync() returns; rowOf() copes with the gap in between.
MessageListModel::MessageListModel(InboxModel &inbox, QObject *parent) : QAbstractListModel(parent), m_inbox(inbox)
{
    m_rows = rowsFor(inbox.filteredMessages());
    m_sourceGeneration = inbox.filteredGeneration();
    // Cleared only after rowsFor() has run: the flag starts out true, so the first build looks up
    // every name and priority.
    m_additionsStale = false;
    rebuildIndex();
    MailStore &store = inbox.store();
    // The baseline for the comparison below. Left empty, the first accountsChanged would mark
    // every row stale although no name had changed.
    m_accountNames = accountNames();
    for (auto signal : {&MailStore::aiInsightsByConversationChanged, &MailStore::selectedMailboxChanged,
                        &MailStore::isUnifiedInboxSelectedChanged})
        connect(&store, signal, this, [this] { m_additionsStale = true; });
    // Every read mark changes an account's unread count; only a change of the names the
    // rows show makes every row look its account up again.
    connect(&store, &MailStore::accountsChanged, this, [this] {
        QHash<QString, QString> names = accountNames();
        if (names != m_accountNames) {
            m_accountNames = std::move(names);
            m_additionsStale = true;
        }
    });
    connect(&inbox, &InboxModel::changed, this, &MessageListModel::sync);
}

QHash<QString, QString> MessageListModel::accountNames() const
{
    QHash<QString, QString> names;
    for (const MailAccount &account : m_inbox.store().accounts())
        names.insert(account.id, account.displayName);
    return names;
}

// The list is flat: a valid parent is itself a row, and rows have no children.
int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> MessageListModel::roleNames() const { return messageListRoleNames(); }

int MessageListModel::rowOf(const MessageKey &message) const
{
    // An index entry counts only if its row still exists and still holds the message; a stale
    // entry falls through to the scan instead of returning a wrong row.
    const auto found = m_rowByKey.constFind(message);
    if (found != m_rowByKey.constEnd() && *found < m_rows.size() && message.matches(m_rows.at(*found).message))
        return *found;
    // Views ask while a change is being applied, before the index is rebuilt.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (message.matches(m_rows.at(i).message))
            return i;
    }
    return -1;
}

void MessageListModel::rebuildIndex()
{
    m_rowByKey.clear();
    m_rowByKey.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_rowByKey.insert(MessageKey::of(m_rows.at(i).message), i);
    // insert() overwrites, so a repeated key keeps its last row and leaves the hash smaller than
    // the list: rows A, B, A give two entries for three rows, which sets the flag.
    m_rowsRepeatAKey = m_rowByKey.size() != m_rows.size();
}

std::optional<MessageKey> MessageListModel::messageKey(int row) const
{
    // Takes any number, including the -1 that rowOf() returns for a message it does not find.
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return MessageKey::of(m_rows.at(row).message);
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const MailMessage &m = row.message;
    switch (role) {
    case MessageRole:
        return QVariant::fromValue(m);
    case MessageIDRole:
        return m.id;
    case AccountIDRole:
        return m.accountID;
    case SenderRole:
    case Qt::DisplayRole:
        return m.sender;
    case RecipientsRole:
        return QStringList(m.recipients);
    case SubjectRole:
        return m.subject;
    case PreviewRole:
        return m.preview;
    case ReceivedAtRole:
        return m.receivedAt.toQDateTime();
    case IsUnreadRole:
        return m.isUnread;
    case IsStarredRole:
        return m.isStarred;
    case MailboxRole:
        return row.mailbox;
    case AccountNameRole:
        // A missing name becomes an invalid QVariant, which a view can tell from a name that is
        // present but empty.
        return row.accountName ? QVariant(*row.accountName) : QVariant();
    case ShowsAccountRole:
        return row.showsAccount;
    case PriorityRole:
        return row.priority ? QVariant(rawValue(*row.priority)) : QVariant();
    default:
        return {};
    }
}

namespace {

// Rows are copies of the store's messages, so unchanged texts share their buffers: the
// buffers are compared before the characters.
bool same(const QString &a, const QString &b) { return a.size() == b.size() && (a.constData() == b.constData() || a == b); }

bool same(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two absent values are equal, and an absent one differs from an empty text. The dereference
    // is reached only when both are present.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool same(const QList<QString> &a, const QList<QString> &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Changed rows are announced in contiguous runs, one signal per run.
void extendRuns(QList<std::pair<int, int>> &runs, int row)
{
    // Rows must arrive in ascending order: 3, 4, 7 give the runs {3, 4} and {7, 7}, because 4
    // follows the last end and 7 does not.
    if (!runs.isEmpty() && runs.last().second == row - 1)
        runs.last().second = row;
    else
        runs.append({row, row});
}

} // namespace

bool MessageListModel::sameRow(const Row &a, const Row &b)
{
    // Covers every field of Row. One left out would still be stored by sync(), but its change
    // would never be announced to the view.
    return sameMessage(a.message, b.message) && a.accountName == b.accountName && a.priority == b.priority
           && a.mailbox == b.mailbox && a.showsAccount == b.showsAccount;
}

bool MessageListModel::sameMessage(const MailMessage &x, const MailMessage &y)
{
    // A field missing here is worse than stale on screen: updateInPlace() skips messages that
    // compare equal, so its new value would not even be stored. The comparison stops at the first
    // difference, so a changed flag is found before the bodies are looked at.
    return same(x.id, y.id) && x.isUnread == y.isUnread && x.isStarred == y.isStarred && x.receivedAt == y.receivedAt
           && same(x.threadID, y.threadID) && same(x.accountID, y.accountID) && same(x.sender, y.sender)
           && same(x.senderEmail, y.senderEmail) && same(x.recipients, y.recipients)
           && same(x.ccRecipients, y.ccRecipients) && same(x.subject, y.subject) && same(x.preview, y.preview)
           && same(x.body, y.body) && same(x.bodyHTML, y.bodyHTML) && same(x.labelIDs, y.labelIDs)
           && same(x.messageIDHeader, y.messageIDHeader) && x.attachments == y.attachments
           && x.bodyDeferred == y.bodyDeferred;
}

QList<MessageListModel::Row> MessageListModel::rowsFor(const QList<MailMessage> &messages)
{
    MailStore &store = m_inbox.store();
    const int mailbox = int(store.selectedMailbox());
    const bool unified = store.isUnifiedInboxSelected();
    // One lookup per account and call. An account that is not found is remembered as nullopt, so
    // it is not searched for again with each of its messages. This relies on store.account()
    // answering alike for all messages of one accountID.
    QHash<QString, std::optional<QString>> accountNames;
    QList<Row> rows;
    rows.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages.at(i);
        Row row;
        row.mailbox = mailbox;
        row.showsAccount = unified;
        // Most changes leave most rows where they were: the row at the same place is tried
        // before the index.
        const Row *before = nullptr;
        // Stale additions rule out reuse, so every row then takes the lookup path below. The
        // pointer into m_rows stays valid because this method does not change m_rows.
        if (!m_additionsStale) {
            if (i < m_rows.size() && same(m_rows.at(i).message.id, message.id)
                && same(m_rows.at(i).message.accountID, message.accountID)) {
                before = &m_rows.at(i);
            } else if (const auto current = m_rowByKey.constFind(MessageKey::of(message));
                       current != m_rowByKey.constEnd() && *current < m_rows.size()) {
                // Reached when rows have shifted: with one new message on top, the message now at
                // place 5 is found at its old row 4.
                before = &m_rows.at(*current);
            }
        }
        if (before) {
            // A message that moved to another thread is looked up again, since its priority may
            // differ there.
            if (same(before->message.accountID, message.accountID) && same(before->message.threadID, message.threadID)) {
                // Only the looked-up values come from the old row; the message itself is the new
                // one, so its flags and texts are current.
                row.message = message;
                row.accountName = before->accountName;
                row.priority = before->priority;
                rows.append(std::move(row));
                continue;
            }
        }
        row.message = message;
        auto name = accountNames.constFind(message.accountID);
        if (name == accountNames.constEnd()) {
            const auto account = store.account(message);
            name = accountNames.insert(message.accountID,
                                       account ? std::optional<QString>(account->displayName) : std::nullopt);
        }
        row.accountName = *name;
        if (const auto insights = store.insights(message))
            row.priority = insights->priority;
        rows.append(std::move(row));
    }
    return rows;
}

bool MessageListModel::updateInPlace(const QList<MailMessage> &messages)
{
    if (messages.size() != m_rows.size())
        return false;
    const MailStore &store = m_inbox.store();
    const int mailbox = int(store.selectedMailbox());
    const bool unified = store.isUnifiedInboxSelected();
    // The first pass only checks. Nothing is written before every row has passed, so after a false
    // sync() still finds the old rows whole for its diff.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages.at(i);
        const Row &current = m_rows.at(i);
        if (!same(current.message.id, message.id) || !same(current.message.accountID, message.accountID)
            || !same(current.message.threadID, message.threadID) || current.mailbox != mailbox
            || current.showsAccount != unified)
            return false;
    }
    // A flag changed somewhere, most often: only the rows whose message differs are
    // written and announced, without making every row again.
    QList<std::pair<int, int>> changed;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (sameMessage(m_rows.at(i).message, messages.at(i)))
            continue;
        m_rows[i].message = messages.at(i);
        extendRuns(changed, int(i));
    }
    // Sent after the last write, so a view that reads other rows in answer sees the new state
    // throughout. The keys are unchanged, so the index needs no rebuild.
    for (const auto &[first, last] : std::as_const(changed))
        emit dataChanged(index(first), index(last));
    return true;
}

void MessageListModel::sync()
{
    const QList<MailMessage> messages = m_inbox.filteredMessages();
    const quint64 generation = m_inbox.filteredGeneration();
    // Selection and control changes reach the list too; they leave its rows as they are.
    if (!m_additionsStale && generation == m_sourceGeneration)
        return;
    m_sourceGeneration = generation;
    // Stale additions skip this shortcut because it copies messages only and would leave old names
    // and priorities in the rows.
    if (!m_additionsStale && updateInPlace(messages))
        return;
    const QList<Row> next = rowsFor(messages);
    // Must follow rowsFor(), which reads the flag to decide whether old rows may be reused.
    m_additionsStale = false;

    const auto sameKey = [](const Row &a, const Row &b) {
        return same(a.message.id, b.message.id) && same(a.message.accountID, b.message.accountID);
    };
    bool sameOrder = next.size() == m_rows.size();
    for (int i = 0; sameOrder && i < next.size(); ++i)
        sameOrder = sameKey(next.at(i), m_rows.at(i));

    // Filled only when the order differs; with the same keys in the same places there is nothing
    // to remove, insert or move.
    QSet<MessageKey> nextKeys;
    if (!sameOrder) {
        nextKeys.reserve(next.size());
        for (const Row &row : next)
            nextKeys.insert(MessageKey::of(row.message));
    }
    const auto replaceWhole = [&] {
        // Restores the previous value, not plain false, so a call from inside the edit block below
        // leaves the flag set until that block ends too.
        const QScopedValueRollback applying(m_applyingStoreChange, true);
        beginResetModel();
        m_rows = next;
        rebuildIndex();
        endResetModel();
    };
    // The flag speaks for the old rows, the size comparison for the new ones: keys A, B, A make a
    // set of two for three rows.
    if (!sameOrder && (m_rowsRepeatAKey || nextKeys.size() != next.size())) {
        replaceWhole();
        return;
    }

    if (!sameOrder) {
        const QScopedValueRollback applying(m_applyingStoreChange, true);

        // 1. Remove the rows that are gone, in contiguous runs from the end.
        for (int i = int(m_rows.size()) - 1; i >= 0;) {
            if (nextKeys.contains(MessageKey::of(m_rows.at(i).message))) {
                --i;
                continue;
            }
            // Widens the run towards the front. With rows A B C D E and only A and D staying, E
            // goes first as 4 to 4, then B and C together as 1 to 2. Working from the end keeps
            // the numbers of the rows not yet visited valid.
            int first = i;
            while (first > 0 && !nextKeys.contains(MessageKey::of(m_rows.at(first - 1).message)))
                --first;
            beginRemoveRows(QModelIndex(), first, i);
            m_rows.remove(first, i - first + 1);
            endRemoveRows();
            i = first - 1;
        }

        // 2. Walk the new order: insert what is new, move what moved.
        QSet<MessageKey> present;
        present.reserve(m_rows.size());
        for (const Row &row : std::as_const(m_rows))
            present.insert(MessageKey::of(row.message));
        for (int i = 0; i < next.size(); ++i) {
            const Row &wanted = next.at(i);
            // At each step the rows before i already match the new order; both branches below keep
            // that true.
            if (i < m_rows.size() && sameKey(m_rows.at(i), wanted))
                continue;
            if (!present.contains(MessageKey::of(wanted.message))) {
                // Gathers neighbouring new messages into one insertion: turning A D into A B C D
                // inserts rows 1 to 2 at once, and the walk goes on at D.
                int last = i;
                while (last + 1 < next.size() && !present.contains(MessageKey::of(next.at(last + 1).message))
                       && !(last + 1 < m_rows.size() && sameKey(m_rows.at(last + 1), next.at(last + 1))))
                    ++last;
                beginInsertRows(QModelIndex(), i, last);
                for (int k = i; k <= last; ++k) {
                    m_rows.insert(k, next.at(k));
                    present.insert(MessageKey::of(next.at(k).message));
                }
                endInsertRows();
                i = last;
                continue;
            }
            // The rows before i are settled and row i does not match, so the search starts behind
            // it.
            int from = i + 1;
            while (from < m_rows.size() && !sameKey(m_rows.at(from), wanted))
                ++from;
            // Unreachable with keys unique on both sides; a move past the end would corrupt
            // the rows, so the worst case is a whole replacement instead.
            if (from >= m_rows.size()) {
                replaceWhole();
                return;
            }
            // The source lies below the target, so i means the same place to beginMoveRows() and
            // to QList::move(). For A B C becoming C A B, row 2 moves to 0 and the rest already
            // matches.
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
            m_rows.move(from, i);
            endMoveRows();
        }
    }

    // 3. Refresh what changed in place, in contiguous runs.
    Q_ASSERT(m_rows.size() == next.size());
    QList<std::pair<int, int>> changed;
    for (int i = 0; i < next.size(); ++i) {
        // Rows inserted above were copied from next, so they compare equal and are not announced a
        // second time.
        if (sameRow(m_rows.at(i), next.at(i)))
            continue;
        extendRuns(changed, i);
    }
    // Rows and index are both brought up to date before the signals below, since views read back
    // while handling them.
    m_rows = next;
    if (!sameOrder)
        rebuildIndex();
    for (const auto &[first, last] : std::as_const(changed))
        emit dataChanged(index(first), index(last));
}

} // namespace pelmar
