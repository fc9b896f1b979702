// The whole content of a main window: the command bar, a hairline, and the workspace of
// sidebar, message list and reader in a split view the user can resize, with the window's
// sheets (composer, Command Center, LinkedIn companion, IMAP editor), the store's error and
// reconnect alerts and the permanent-delete confirmation. It owns no mail data: every part
// redraws from the store and calls its operations.
#pragma once

#include "models/ComposeMode.h"
#include "models/MailProvider.h"
#include "models/MessageKey.h"
#include "views/settings/SettingsTab.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QSplitter;
class QUndoStack;

namespace pelmar {

class BoundAlert;
class CommandBar;
class MailStore;
class OnboardingController;
class SidebarView;
class WindowSheet;
class AlertBinding;


// Where the views of other areas plug in. A pane factory that is empty leaves a placeholder;
// an empty sheet factory presents nothing.
struct MainWindowPanes
{
    using Pane = std::function<QWidget *(MailStore &, QWidget *parent)>;
    Pane messageList;   // the mail list (inbox and every other mailbox kind)
    Pane reader;        // the reader of the selected message
    Pane drafts;        // the drafts list
    Pane scheduled;     // scheduled messages and reminders
    Pane contacts;      // the contacts list
    Pane contactDetail; // the selected contact
    // Made once per window: presents the composer for the store's compose mode (and the
    // undo-send banner) over `anchor`; owned by the content.
    std::function<QObject *(MailStore &, QWidget *anchor)> composerPresenter;
    std::function<QDialog *(MailStore &, MailProvider, std::optional<QString> existingAccountID, QWidget *anchor)>
        accountSetup;
    std::function<void()> openSettings;
    // The entry at the foot of the sidebar (the Pelmar account); none when empty.
    std::function<QWidget *(QWidget *parent)> sidebarFooter;
};

// The list, reader and composer of the mail views, and the settings window's opener: with
// a tab for the composer's "Edit Signature" (Signatures) and the reader's "Set Up AI" (AI),
// without one for the Settings control.
MainWindowPanes standardMainWindowPanes(std::function<void(std::optional<SettingsTab>)> openSettings);

struct AccountReauthenticationRequest
{
    QString accountID;
    QString email;
    MailProvider provider = MailProvider::google;

    QString providerDisplayName() const;
    QString message() const;
};

class MainWindowContent : public QWidget
{
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 220, sidebarIdeal = 250, sidebarMaximum = 310;
    static constexpr int listMinimum = 330, listIdeal = 390, listMaximum = 490;
    static constexpr int readerMinimum = 430;

    MainWindowContent(MailStore &store, OnboardingController &onboarding, MainWindowPanes panes,
                      QUndoStack *undoStack = nullptr, QWidget *parent = nullptr);
    ~MainWindowContent() override;

    CommandBar *commandBar() const { return m_commandBar; }
    QSplitter *workspace() const { return m_workspace; }
    SidebarView *sidebar() const { return m_sidebar; }
    QWidget *listPane() const { return m_listPane; }
    QWidget *readerPane() const { return m_readerPane; }

    bool isSidebarVisible() const { return m_isSidebarVisible; }
    void setSidebarVisible(bool visible);
    bool isShowingCommandPalette() const { return m_isShowingCommandPalette; }
    void setShowingCommandPalette(bool showing);
    bool isConfirmingPermanentDelete() const { return m_permanentDeleteIDs.has_value(); }
    void confirmPermanentDelete();

    std::optional<AccountReauthenticationRequest> reauthenticationRequest() const;

    // True once the list pane has painted a frame with the store's cached lists in it.
    bool hasPaintedCachedLists() const { return m_paintedCachedLists; }

    QObject *composerPresenter() const { return m_composerPresenter; }
    WindowSheet *commandPaletteSheet() const { return m_paletteSheet; }
    WindowSheet *linkedInSheet() const { return m_linkedInSheet; }
    WindowSheet *accountEditorSheet() const { return m_editorSheet; }
    AlertBinding *errorAlert() const { return m_errorAlert; }
    BoundAlert *reconnectAlert() const { return m_reconnectAlert; }
    BoundAlert *permanentDeleteAlert() const { return m_deleteAlert; }

signals:
    // Once per window, on the event-loop turn after the list pane first painted a frame
    // holding the store's cached lists (an empty list when there are none): the window's
    // start-up work waits for it.
    void cachedListsPainted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildPanes();
    void syncEditor();

    MailStore &m_store;
    OnboardingController &m_onboarding;
    MainWindowPanes m_panes;
    QUndoStack *m_undoStack;
    CommandBar *m_commandBar;
    QSplitter *m_workspace;
    SidebarView *m_sidebar;
    QWidget *m_listPane;
    QWidget *m_readerPane;
    int m_paneCategory = -1;
    bool m_isSidebarVisible = true;
    bool m_isShowingCommandPalette = false;
    std::optional<QSet<MessageKey>> m_permanentDeleteIDs;
    bool m_paintedCachedLists = false;
    QObject *m_composerPresenter = nullptr;
    WindowSheet *m_paletteSheet;
    WindowSheet *m_linkedInSheet;
    WindowSheet *m_editorSheet;
    AlertBinding *m_errorAlert;
    BoundAlert *m_reconnectAlert;
    BoundAlert *m_deleteAlert;
};

} // namespace pelmar
