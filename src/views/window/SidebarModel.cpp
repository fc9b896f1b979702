/*
 * Flattens the mail store's state into one list of sidebar rows and turns clicks on those rows
 * back into store calls. rebuild() is the only writer of the row list: store signals and the
 * sending-address setting trigger it, and it replaces the whole list inside a model reset. data()
 * then hands single fields of a row to the view by role. activate() and contextMenu() read a row
 * and call the store, whose signals bring the next rebuild. Work that needs a dialog is instead
 * parked in an optional request value and announced through requestsChanged().
 */
#include "views/window/SidebarModel.h"

#include "models/GoogleAppShortcut.h"
#include "platform/Async.h"
#include "platform/UserDefaults.h"
#include "services/relay/SendingIdentityStore.h"
#include "stores/MailStore.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/PlainToolTip.h"
#include "views/window/NavigationRowDelegate.h"

#include <QDesktopServices>
#include <QPointer>

namespace pelmar {

namespace {

// Runs a query over the unified inbox, for smart folder rows and the LinkedIn notifications row.
// The parameters are taken by value so the coroutine owns them while suspended; a reference into a
// row would dangle once a rebuild clears the rows.
QCoro::Task<void> searchUnified(QPointer<MailStore> store, QString query)
{
    if (!store)
        co_return;
    // The search call names no mailbox and works on the current selection, so the unified inbox
    // has to be selected first.
    store->selectUnifiedInbox();
    auto search = store->searchSelectedMailbox(query);
    co_await search;
}

// Takes its own copy of the label, because confirmLabelDeletion() clears the pending request right
// after starting this task. The result of the deletion is not used here.
QCoro::Task<void> deleteLabel(QPointer<MailStore> store, GmailLabel label)
{
    if (!store)
        co_return;
    auto task = store->deleteUserLabel(label);
    co_await task;
}

} // namespace

SidebarModel::SidebarModel(MailStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    // Set before anything can call openGoogleCalendar(); a test may assign another function
    // afterwards.
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // The braced list compiles only while its members share one pointer type, so a store signal
    // with a different signature needs its own connect call. State that rebuild() reads but that
    // has no signal here shows up only at the next rebuild from another cause.
    for (auto signal :
         {&MailStore::accountsChanged, &MailStore::selectedAccountIDChanged, &MailStore::selectedSendingIdentityChanged,
          &MailStore::isUnifiedInboxSelectedChanged, &MailStore::selectedMailboxChanged,
          &MailStore::selectedUserLabelIDChanged, &MailStore::smartFoldersChanged, &MailStore::snoozedMessagesChanged,
          &MailStore::scheduledMessagesChanged, &MailStore::followUpRemindersChanged,
          &MailStore::sentCountsByAccountChanged, &MailStore::labelsByAccountChanged, &MailStore::draftsChanged,
          &MailStore::contactsByAccountChanged, &MailStore::messagesByAccountChanged})
        connect(&store, signal, this, &SidebarModel::rebuild);
    // The sending addresses are a persisted setting the Sending pane writes.
    connect(&store.defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        // The settings object reports changes by key, so other keys are ignored here rather than
        // resetting the list for each unrelated setting.
        if (key == SendingIdentityStore::listKey)
            rebuild();
    });
    // Fills the list at once, as the connections above only react to later changes.
    rebuild();
}

// The order of the returned list is the order of the rows. Google and Microsoft 365 accounts get
// All Mail as a second row; the other providers go straight from Inbox to Archive.
QList<MailboxKind> SidebarModel::primaryMailboxes(MailProvider provider)
{
    using K = MailboxKind;
    if (provider == MailProvider::google || provider == MailProvider::microsoft365)
        return {K::inbox, K::allMail, K::archive, K::sent, K::drafts, K::spam, K::trash};
    return {K::inbox, K::archive, K::sent, K::drafts, K::spam, K::trash};
}

// Must stay disjoint from primaryMailboxes() and the Organize section: row ids are built from the
// mailbox kind alone, so a kind listed twice would give two rows one id, and rowWithID() would
// find only the first.
QList<MailboxKind> SidebarModel::categoryMailboxes(MailProvider provider)
{
    using K = MailboxKind;
    switch (provider) {
    case MailProvider::google: return {K::starred, K::primary, K::promotions, K::social, K::updates, K::forums};
    case MailProvider::microsoft365: return {K::starred, K::primary};
    default: return {K::starred};
    }
}

QString SidebarModel::providerSectionTitle(MailProvider provider)
{
    // There is no default case, so a compiler that checks enum switches can point out a provider
    // added later. A value outside the enum ends in empty text. The three lookups below have the
    // same shape.
    switch (provider) {
    case MailProvider::google: return QStringLiteral("Gmail Categories");
    case MailProvider::microsoft365: return QStringLiteral("Microsoft 365");
    case MailProvider::yahoo: return QStringLiteral("Yahoo Mail");
    case MailProvider::imap: return QStringLiteral("Mail");
    }
    return {};
}

QString SidebarModel::providerName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::google: return QStringLiteral("Google");
    case MailProvider::microsoft365: return QStringLiteral("Microsoft 365");
    case MailProvider::yahoo: return QStringLiteral("Yahoo Mail");
    case MailProvider::imap: return QStringLiteral("IMAP / SMTP");
    }
    return {};
}

// Shorter than providerName() because it is drawn in the capsule beside the account's address;
// providerName() serves the wording of the Reconnect menu item.
QString SidebarModel::providerBadge(MailProvider provider)
{
    switch (provider) {
    case MailProvider::google: return QStringLiteral("Google");
    case MailProvider::microsoft365: return QStringLiteral("M365");
    case MailProvider::yahoo: return QStringLiteral("Yahoo");
    case MailProvider::imap: return QStringLiteral("IMAP");
    }
    return {};
}

QString SidebarModel::providerSymbol(MailProvider provider)
{
    switch (provider) {
    case MailProvider::google: return QStringLiteral("envelope.circle.fill");
    case MailProvider::microsoft365: return QStringLiteral("building.2.crop.circle.fill");
    case MailProvider::yahoo: return QStringLiteral("y.circle.fill");
    case MailProvider::imap: return QStringLiteral("server.rack");
    }
    return {};
}

// Splits on slashes and drops empty pieces, so stray slashes do not add depth: "Clients/Active"
// gives "Active" at depth 1, and "/Work//Old/" gives "Old" at depth 1. A name made of slashes
// alone has no pieces and is shown unchanged at depth 0.
std::pair<QString, int> SidebarModel::labelDisplay(const QString &name)
{
    const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {name, 0};
    return {pieces.last(), int(pieces.size()) - 1};
}

// With 3 unread of 12 the result is "3/12"; with no unread count, or one below 1, it is "12"; a
// total of 0 then gives no text.
QString SidebarModel::labelCount(const GmailLabel &label, QString *help)
{
    // Without a known total nothing is shown, even if an unread count is present.
    if (!label.messagesTotal)
        return {};
    const int total = *label.messagesTotal;
    if (!label.messagesUnread || *label.messagesUnread < 1)
        return total >= 1 ? QString::number(total) : QString();
    // Only the two-number form gets an explanation; in the other cases the caller's text is left
    // as it was.
    if (help)
        *help = QStringLiteral("%1 unread, %2 total").arg(*label.messagesUnread).arg(total);
    return QStringLiteral("%1/%2").arg(*label.messagesUnread).arg(total);
}

// Gives the trailing text for a mailbox row of the selected account, or nothing when no account is
// selected. Zero is treated differently by kind: snoozed, drafts and contacts show "0", while
// inbox and scheduled leave the space empty. Only the sent case writes to help.
QString SidebarModel::mailboxCount(MailboxKind kind, QString *help) const
{
    const std::optional<QString> &accountID = m_store.selectedAccountID();
    if (!accountID)
        return {};
    const QString id = *accountID;
    switch (kind) {
    case MailboxKind::inbox: {
        const std::optional<MailAccount> account = m_store.selectedAccount();
        return account && account->unreadCount >= 1 ? QString::number(account->unreadCount) : QString();
    }
    case MailboxKind::sent: {
        // Only a Google account's count is the mailbox's total; what other providers leave
        // in the map (the length of a listed page, sends counted from nothing) is not, so
        // their row keeps the dash whatever happened before.
        const std::optional<MailAccount> account = m_store.selectedAccount();
        // The map is trusted only when the account object matches the selected id, is a Google
        // account and is not the demo account. Failing this has the same result as a missing
        // entry: a dash with the waiting text.
        const bool counted = account && account->id == id && account->provider == MailProvider::google
                             && !account->isDemo;
        const auto it = m_store.sentCountsByAccount().constFind(id);
        if (!counted || it == m_store.sentCountsByAccount().constEnd()) {
            if (help)
                *help = QStringLiteral("Waiting for the mailbox total");
            return QStringLiteral("\u2014");
        }
        if (help)
            *help = QStringLiteral("Total messages in Sent; refreshed every 30 seconds for Gmail accounts");
        return QString::number(*it);
    }
    case MailboxKind::snoozed: {
        // The store's snoozed list spans accounts, so the records are filtered by account id here;
        // the scheduled case does the same.
        int count = 0;
        for (const SnoozedMessageRecord &record : m_store.snoozedMessages())
            count += record.message.accountID == id ? 1 : 0;
        return QString::number(count);
    }
    case MailboxKind::drafts: return QString::number(m_store.drafts(id).size());
    // Scheduled messages and follow-up reminders share one row, so their counts are added: 2
    // scheduled messages and 1 reminder show "3".
    case MailboxKind::scheduled: {
        qsizetype count = 0;
        for (const ScheduledMessage &message : m_store.scheduledMessages())
            count += message.accountID == id ? 1 : 0;
        for (const FollowUpReminder &reminder : m_store.followUpReminders())
            count += reminder.message.accountID == id ? 1 : 0;
        return count >= 1 ? QString::number(count) : QString();
    }
    case MailboxKind::contacts: return QString::number(m_store.contacts(id).size());
    default: return {};
    }
}

// Prefixes the id with "header-" so that a header and a row made from the same word stay distinct:
// the Unified section has both "header-unified" and "unified".
void SidebarModel::appendHeader(const QString &title, const QString &id)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::header;
    row.title = title;
    row.id = QStringLiteral("header-") + id;
    m_rows.push_back(row);
}

void SidebarModel::appendMailbox(MailboxKind kind)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::mailbox;
    row.id = QStringLiteral("mailbox-") + rawValue(kind);
    row.mailbox = kind;
    row.title = title(kind);
    row.symbol = systemImage(kind);
    row.highlighted = m_store.selectedMailbox() == kind;
    row.secondary = true;
    // The count may also fill trailingHelp, which data() offers as the tool tip because mailbox
    // rows leave help empty.
    row.trailing = mailboxCount(kind, &row.trailingHelp);
    m_rows.push_back(row);
}

// Rebuilds the list from nothing instead of patching it. Row numbers and model indexes taken
// earlier do not survive this; a row is found again by its id with rowWithID(). The Accounts,
// Sending addresses and Apps headers are present whatever the selection, while the mailbox
// sections depend on it.
void SidebarModel::rebuild()
{
    // The reset has to open before the rows are cleared and close after the last one is added, so
    // that attached views do not read a half-built list.
    beginResetModel();
    m_rows.clear();
    MailStore &s = m_store;
    const QList<MailAccount> &accounts = s.accounts();
    const bool unified = s.isUnifiedInboxSelected();
    const std::optional<SendingIdentity> &identity = s.selectedSendingIdentity();

    // With a single account the unified inbox would repeat that account's own inbox, so the
    // section starts at two.
    if (accounts.size() >= 2) {
        appendHeader(QStringLiteral("Unified"), QStringLiteral("unified"));
        SidebarRow row;
        row.kind = SidebarRow::Kind::unified;
        row.id = QStringLiteral("unified");
        row.title = QStringLiteral("All Inboxes");
        row.symbol = QStringLiteral("tray.2.fill");
        row.bold = unified;
        row.highlighted = unified;
        row.secondary = true;
        row.help = QStringLiteral("Show inbox conversations from every connected account");
        if (const qint64 unread = s.unifiedUnreadCount(); unread >= 1) {
            row.trailing = QString::number(unread);
            row.trailingHelp = QStringLiteral("Unread inbox messages across all connected accounts; refreshed every 30 "
                                              "seconds");
        }
        m_rows.push_back(row);
    }

    appendHeader(QStringLiteral("Accounts"), QStringLiteral("accounts"));
    for (const MailAccount &account : accounts) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::account;
        row.id = QStringLiteral("account-") + account.id;
        row.account = account;
        row.title = account.displayName;
        row.detail = account.email;
        row.symbol = providerSymbol(account.provider);
        // The demo account is marked by a gold symbol and has no provider badge; other accounts
        // keep the default symbol colour and carry the badge.
        if (account.isDemo)
            row.symbolColor = PelmarTheme::gold();
        else
            row.badge = providerBadge(account.provider);
        if (account.unreadCount > 0)
            row.trailing = QString::number(account.unreadCount);
        // The store can still hold a selected account while the unified inbox or a sending address
        // is active. Testing all three keeps the account row from being highlighted together with
        // one of those.
        row.highlighted = s.selectedAccountID() == account.id && !unified && !identity;
        m_rows.push_back(row);
    }

    appendHeader(QStringLiteral("Sending addresses"), QStringLiteral("identities"));
    for (const SendingIdentity &each : SendingIdentity::all(s.defaults())) {
        // A stored sending address can refer to an account that is not connected; such an address
        // gets no row, since its mail would have no account to go through.
        const bool connected = std::any_of(accounts.begin(), accounts.end(),
                                           [&](const MailAccount &a) { return a.id == each.accountID; });
        if (!connected)
            continue;
        SidebarRow row;
        row.kind = SidebarRow::Kind::identity;
        row.id = QStringLiteral("identity-") + each.email;
        row.identity = each;
        row.title = each.email;
        row.detail = each.email;
        row.symbol = QStringLiteral("envelope.badge");
        row.help = QStringLiteral("Mail to and from %1. Compose from this address; replies arrive in %2.")
                       .arg(each.email, each.accountID);
        row.highlighted = identity && identity->email.compare(each.email, Qt::CaseInsensitive) == 0;
        m_rows.push_back(row);
    }

    // Mailboxes, labels, smart folders and the calendar link belong to one account's view, so they
    // disappear while the unified inbox or a sending address is selected.
    const std::optional<MailAccount> selected = s.selectedAccount();
    if (selected && !unified && !identity) {
        const MailProvider provider = selected->provider;
        appendHeader(QStringLiteral("Mailboxes"), QStringLiteral("mailboxes"));
        for (MailboxKind kind : primaryMailboxes(provider))
            appendMailbox(kind);
        appendHeader(providerSectionTitle(provider), QStringLiteral("categories"));
        for (MailboxKind kind : categoryMailboxes(provider))
            appendMailbox(kind);
        if (provider == MailProvider::google) {
            appendHeader(QStringLiteral("Labels"), QStringLiteral("labels"));
            // back() is the header pushed on the line above. Nothing may be added in between, or
            // the button flag, the plus sign and the tip would land on another row.
            m_rows.back().hasCreateLabelButton = true;
            m_rows.back().trailing = QStringLiteral("+");
            m_rows.back().help = QStringLiteral("Create Gmail label");
            for (const GmailLabel &label : s.userLabels(selected->id)) {
                SidebarRow row;
                row.kind = SidebarRow::Kind::label;
                row.id = QStringLiteral("label-") + label.id;
                row.label = label;
                // The row shows only the last piece of the name, indented by depth, while the tip
                // below keeps the full path. "Clients/Active" is thus drawn as "Active" one level
                // in, with the outlined tag symbol instead of the filled one.
                const auto [shown, depth] = labelDisplay(label.name);
                row.title = shown;
                row.depth = depth;
                row.symbol = depth == 0 ? QStringLiteral("tag.fill") : QStringLiteral("tag");
                row.highlighted = s.selectedUserLabelID() == label.id;
                row.secondary = true;
                row.help = label.name;
                row.trailing = labelCount(label, &row.trailingHelp);
                m_rows.push_back(row);
            }
        }
        appendHeader(QStringLiteral("Organize"), QStringLiteral("organize"));
        for (MailboxKind kind : {MailboxKind::snoozed, MailboxKind::scheduled, MailboxKind::contacts})
            appendMailbox(kind);
        appendHeader(QStringLiteral("Smart Folders"), QStringLiteral("smartFolders"));
        int index = 0;
        for (const SmartFolder &folder : s.smartFolders()) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::smartFolder;
            // The number is the folder's position in the store's list, so the id names a place and
            // not a particular folder.
            row.id = QStringLiteral("smartFolder-%1").arg(index++);
            row.folder = folder;
            row.title = folder.name;
            row.symbol = QStringLiteral("folder.badge.gearshape");
            row.secondary = true;
            row.help = folder.query;
            m_rows.push_back(row);
        }
        if (provider == MailProvider::google) {
            appendHeader(QStringLiteral("Google Apps"), QStringLiteral("googleApps"));
            SidebarRow row;
            row.kind = SidebarRow::Kind::app;
            row.app = SidebarRow::App::googleCalendar;
            row.id = QStringLiteral("app-googleCalendar");
            row.title = QStringLiteral("Google Calendar");
            row.symbol = QStringLiteral("calendar");
            row.trailing = QStringLiteral("\u2197");
            row.secondary = true;
            row.help = QStringLiteral("Open %1 for %2").arg(QStringLiteral("Google Calendar"), selected->email);
            m_rows.push_back(row);
        }
    }

    appendHeader(QStringLiteral("Apps"), QStringLiteral("apps"));
    SidebarRow messaging;
    messaging.kind = SidebarRow::Kind::app;
    messaging.app = SidebarRow::App::linkedInMessaging;
    messaging.id = QStringLiteral("app-linkedInMessaging");
    messaging.title = QStringLiteral("LinkedIn Messaging");
    messaging.symbol = QStringLiteral("link.circle.fill");
    messaging.secondary = true;
    messaging.help = QStringLiteral("Draft a LinkedIn message, then review and send it yourself on LinkedIn");
    m_rows.push_back(messaging);
    // Starts as a copy so that kind and secondary carry over. Whatever differs must be set again
    // below, or the row would keep the messaging row's value.
    SidebarRow notifications = messaging;
    notifications.app = SidebarRow::App::linkedInNotifications;
    notifications.id = QStringLiteral("app-linkedInNotifications");
    notifications.title = QStringLiteral("LinkedIn Notifications");
    notifications.symbol = QStringLiteral("bell.badge");
    notifications.help = QStringLiteral("Group LinkedIn notification emails from all connected accounts");
    m_rows.push_back(notifications);
    endResetModel();
}

// A linear scan, which stays cheap for a list of sidebar length. The returned row number holds
// only until the next rebuild.
int SidebarModel::rowWithID(const QString &id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id)
            return int(i);
    }
    return -1;
}

// Out-of-range numbers are ignored, so a click that arrives after the list has shrunk does
// nothing.
void SidebarModel::activate(int index)
{
    if (index < 0 || size_t(index) >= m_rows.size())
        return;
    const SidebarRow row = m_rows[size_t(index)]; // the store's signals rebuild the rows
    switch (row.kind) {
    case SidebarRow::Kind::header:
        // The Labels header is the only one that reacts. An editor without a label means a new one
        // is to be created, while the context menu's Rename passes the existing label.
        if (row.hasCreateLabelButton)
            setLabelEditor(LabelEditor{});
        break;
    case SidebarRow::Kind::unified: m_store.selectUnifiedInbox(); break;
    case SidebarRow::Kind::account: m_store.selectAccount(row.account.id); break;
    case SidebarRow::Kind::identity: m_store.selectSendingIdentity(row.identity); break;
    case SidebarRow::Kind::mailbox: m_store.selectMailbox(row.mailbox); break;
    case SidebarRow::Kind::label: m_store.selectUserLabel(row.label); break;
    case SidebarRow::Kind::smartFolder: startTask(searchUnified(&m_store, row.folder.query)); break;
    case SidebarRow::Kind::app:
        switch (row.app) {
        case SidebarRow::App::googleCalendar: openGoogleCalendar(); break;
        case SidebarRow::App::linkedInMessaging: m_store.setIsLinkedInCompanionPresented(true); break;
        case SidebarRow::App::linkedInNotifications:
            // This row is in effect a fixed smart folder: it takes the built-in query and follows
            // the same path as the user's own folders.
            startTask(searchUnified(&m_store, SmartFolder::linkedinNotifications().query));
            break;
        }
        break;
    }
}

void SidebarModel::openGoogleCalendar()
{
    // An empty result means no address could be formed for the selected account; that is reported
    // with a different message from a browser that failed to open.
    const std::optional<QUrl> url = pelmar::url(GoogleAppShortcut::calendar, m_store.selectedAccount());
    if (!url) {
        m_store.setErrorMessage(QStringLiteral("Pelmar could not open Google Calendar."));
        return;
    }
    // Calling an empty std::function throws, so a cleared openUrl is tested first and counts as a
    // failure to open.
    if (!openUrl || !openUrl(*url))
        m_store.setErrorMessage(QStringLiteral("Pelmar could not open Google Calendar in your browser."));
}

// Only account and label rows have a menu; other rows return an empty list. The actions run later,
// when the rows may already have been rebuilt, so they capture copies of the account, id or label
// and never the row itself. The guarded pointer turns an action into a no-op if the model is gone
// by then.
QList<SidebarMenuItem> SidebarModel::contextMenu(int index)
{
    if (index < 0 || size_t(index) >= m_rows.size())
        return {};
    const SidebarRow &row = m_rows[size_t(index)];
    QPointer<SidebarModel> self(this);
    QList<SidebarMenuItem> items;
    if (row.kind == SidebarRow::Kind::account) {
        const MailAccount account = row.account;
        // The demo account has nothing to rename or reconnect, so it gets Remove alone, without
        // the separator.
        if (!account.isDemo) {
            items.append({QStringLiteral("Rename Account\u2026"), QStringLiteral("pencil"), false, false,
                          [self, account] {
                              if (self)
                                  self->setAccountToRename(account);
                          }});
            items.append({QStringLiteral("Reconnect ") + providerName(account.provider) + QStringLiteral(" Account"),
                          QStringLiteral("arrow.triangle.2.circlepath"), false, false,
                          [self, id = account.id] {
                              if (self)
                                  self->m_store.requestAccountReauthentication(id);
                          }});
            // A separator carries no text and an empty action, so whoever shows the menu must test
            // the flag before calling action.
            items.append({{}, {}, false, true, {}});
        }
        // The selection has to change before the removal starts, since the removal call takes no
        // id. Changing it can trigger a rebuild, which the captured id survives.
        items.append({QStringLiteral("Remove Account"), QStringLiteral("trash"), false, false, [self, id = account.id] {
                          if (!self)
                              return;
                          // The store removes the selected account.
                          self->m_store.setSelectedAccountID(id);
                          startTask(self->m_store.removeSelectedAccount());
                      }});
    } else if (row.kind == SidebarRow::Kind::label) {
        const GmailLabel label = row.label;
        items.append({QStringLiteral("Rename\u2026"), QString(), false, false, [self, label] {
                          if (self)
                              self->setLabelEditor(LabelEditor{label});
                      }});
        // Only asks for confirmation. The deletion itself starts in confirmLabelDeletion().
        items.append({QStringLiteral("Delete Label\u2026"), QString(), true, false, [self, label] {
                          if (self)
                              self->setLabelToDelete(label);
                      }});
    }
    return items;
}

// Google and Microsoft 365 start their store task directly, while Yahoo and IMAP publish a setup
// request for a sheet to collect the details. That is why the first two actions guard the store
// and the last two guard the model.
QList<SidebarMenuItem> SidebarModel::addAccountMenu()
{
    QPointer<SidebarModel> self(this);
    QPointer<MailStore> store(&m_store);
    return {
        {QStringLiteral("Google / Google Workspace"), QStringLiteral("envelope"), false, false,
         [store] {
             if (store)
                 startTask(store->addGoogleAccount());
         }},
        {QStringLiteral("Microsoft 365 / Outlook"), QStringLiteral("building.2"), false, false,
         [store] {
             if (store)
                 startTask(store->addMicrosoft365Account());
         }},
        {QStringLiteral("Yahoo Mail"), QStringLiteral("y.circle.fill"), false, false,
         [self] {
             if (self)
                 self->setAccountSetup(AccountSetupRequest{MailProvider::yahoo});
         }},
        {QStringLiteral("Other IMAP / SMTP\u2026"), QStringLiteral("server.rack"), false, false,
         [self] {
             if (self)
                 self->setAccountSetup(AccountSetupRequest{MailProvider::imap});
         }},
    };
}

// Passing std::nullopt withdraws the request. This setter and the three below emit the same signal
// without comparing values, so a listener has to look at all four requests and cope with being
// told of an unchanged one.
void SidebarModel::setAccountToRename(std::optional<MailAccount> value)
{
    m_accountToRename = std::move(value);
    emit requestsChanged();
}

void SidebarModel::setLabelEditor(std::optional<LabelEditor> value)
{
    m_labelEditor = std::move(value);
    emit requestsChanged();
}

void SidebarModel::setLabelToDelete(std::optional<GmailLabel> value)
{
    m_labelToDelete = std::move(value);
    emit requestsChanged();
}

void SidebarModel::setAccountSetup(std::optional<AccountSetupRequest> value)
{
    m_accountSetup = std::move(value);
    emit requestsChanged();
}

void SidebarModel::confirmLabelDeletion(const GmailLabel &label)
{
    // The argument may be a reference to the very value held in m_labelToDelete. Starting the task
    // first copies the label into the coroutine before the next line clears that value.
    startTask(deleteLabel(&m_store, label));
    setLabelToDelete(std::nullopt);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent reports zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const SidebarRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.title;
    // The row's own help wins over the explanation of its count. It can contain label names,
    // queries and addresses, so it passes through plainToolTip(), whereas trailingHelp is built
    // here from fixed phrases and numbers. With neither, the invalid value means no tip.
    case Qt::ToolTipRole: return row.help.isEmpty() ? (row.trailingHelp.isEmpty() ? QVariant() : row.trailingHelp) : plainToolTip(row.help);
    case NavigationRole::Detail: return row.detail;
    case NavigationRole::Symbol: return row.symbol;
    case NavigationRole::Trailing: return row.trailing;
    case NavigationRole::Highlighted: return row.highlighted;
    case NavigationRole::Depth: return row.depth;
    case NavigationRole::Badge: return row.badge;
    // An invalid value, not a default colour, tells the delegate to use the accent.
    case NavigationRole::SymbolColor: return row.symbolColor ? QVariant(*row.symbolColor) : QVariant();
    case NavigationRole::Header: return row.kind == SidebarRow::Kind::header;
    case NavigationRole::Secondary: return row.secondary;
    case NavigationRole::Bold: return row.bold;
    case NavigationRole::Id: return row.id;
    case NavigationRole::TrailingMonospace: return false;
    default: return {};
    }
}

} // namespace pelmar
