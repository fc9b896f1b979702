// The sidebar's rows without widgets: sections, accounts, sending addresses, mailboxes with
// counts, nested labels, smart folders and apps, rebuilt from the store's state on every
// change. Activating a row or a context-menu item calls the store; the requests for sheets
// are published as optional values the sidebar's widget presents.
#pragma once

#include "models/GmailLabel.h"
#include "models/MailAccount.h"
#include "models/MailboxKind.h"
#include "models/SendingIdentity.h"
#include "models/SmartFolder.h"
#include "views/window/SidebarSheets.h"

#include <QAbstractListModel>
#include <QColor>

#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

class MailStore;

struct SidebarRow
{
    enum class Kind { header, unified, account, identity, mailbox, label, smartFolder, app };
    enum class App { googleCalendar, linkedInMessaging, linkedInNotifications };

    Kind kind = Kind::header;
    QString id; // stable object name part: "mailbox-inbox", "label-Label_1" …
    QString title;
    QString detail;
    QString symbol;
    std::optional<QColor> symbolColor;
    QString badge;
    QString trailing;
    QString help;
    QString trailingHelp;
    bool highlighted = false;
    bool bold = false;
    bool secondary = false;
    int depth = 0;
    bool hasCreateLabelButton = false; // the "Labels" header

    MailAccount account;
    SendingIdentity identity;
    MailboxKind mailbox = MailboxKind::inbox;
    GmailLabel label;
    SmartFolder folder;
    App app = App::linkedInMessaging;
};

struct SidebarMenuItem
{
    QString title;
    QString symbol;
    bool destructive = false;
    bool separator = false;
    std::function<void()> action;
};

class SidebarModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit SidebarModel(MailStore &store, QObject *parent = nullptr);

    MailStore &store() const { return m_store; }
    const std::vector<SidebarRow> &rows() const { return m_rows; }
    // The index of the first row with that id, or -1.
    int rowWithID(const QString &id) const;

    void activate(int row);
    QList<SidebarMenuItem> contextMenu(int row);
    // The add-account menu, in order.
    QList<SidebarMenuItem> addAccountMenu();
    // Opens a Google app for the selected account; failures go to the store's error text.
    void openGoogleCalendar();

    // Sheet and confirmation requests; each change emits requestsChanged().
    const std::optional<MailAccount> &accountToRename() const { return m_accountToRename; }
    void setAccountToRename(std::optional<MailAccount> value);
    const std::optional<LabelEditor> &labelEditor() const { return m_labelEditor; }
    void setLabelEditor(std::optional<LabelEditor> value);
    const std::optional<GmailLabel> &labelToDelete() const { return m_labelToDelete; }
    void setLabelToDelete(std::optional<GmailLabel> value);
    const std::optional<AccountSetupRequest> &accountSetup() const { return m_accountSetup; }
    void setAccountSetup(std::optional<AccountSetupRequest> value);
    // Deletes the label the confirmation presented and closes it at once.
    void confirmLabelDeletion(const GmailLabel &label);

    // How the sidebar opens a web address; replaced in tests.
    std::function<bool(const QUrl &)> openUrl;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void rebuild();

    static QList<MailboxKind> primaryMailboxes(MailProvider provider);
    static QList<MailboxKind> categoryMailboxes(MailProvider provider);
    static QString providerSectionTitle(MailProvider provider);
    static QString providerName(MailProvider provider); // "Google", "Microsoft 365", "Yahoo Mail", "IMAP / SMTP"
    static QString providerBadge(MailProvider provider);
    static QString providerSymbol(MailProvider provider);
    // The displayed last piece of a nested label name and its depth.
    static std::pair<QString, int> labelDisplay(const QString &name);
    static QString labelCount(const GmailLabel &label, QString *help = nullptr);

signals:
    void requestsChanged();

private:
    void appendHeader(const QString &title, const QString &id);
    void appendMailbox(MailboxKind kind);
    QString mailboxCount(MailboxKind kind, QString *help) const;

    MailStore &m_store;
    std::vector<SidebarRow> m_rows;
    std::optional<MailAccount> m_accountToRename;
    std::optional<LabelEditor> m_labelEditor;
    std::optional<GmailLabel> m_labelToDelete;
    std::optional<AccountSetupRequest> m_accountSetup;
};

} // namespace pelmar
