// The mail views the application's main window shows in its panes and sheets.
#include "views/composer/ComposerPresenter.h"
#include "views/contacts/ContactDetailView.h"
#include "views/contacts/ContactsView.h"
#include "views/composer/PendingSendBanner.h"
#include "views/list/InboxView.h"
#include "views/outbox/DraftsView.h"
#include "views/outbox/ScheduledView.h"
#include "views/reader/MessageDetailView.h"
#include "views/settings/IMAPAccountSetupView.h"
#include "views/shell/FormWheelGuard.h"
#include "views/window/MainWindowContent.h"

namespace pelmar {

// Fills in factories and builds no view itself; each one runs later with the store and parent it
// is given. `openSettings` may be empty: the reader's and composer's requests then stay
// unconnected and panes.openSettings stays unset, so a caller can test for it. The closures copy
// the function because they outlive this call.
MainWindowPanes standardMainWindowPanes(std::function<void(std::optional<SettingsTab>)> openSettings)
{
    MainWindowPanes panes;
    panes.messageList = [](MailStore &store, QWidget *parent) -> QWidget * { return new InboxView(store, parent); };
    panes.reader = [openSettings](MailStore &store, QWidget *parent) -> QWidget * {
        auto *reader = new MessageDetailView(store, parent);
        // The reader is sender and context at once, so the connection ends with it.
        if (openSettings)
            QObject::connect(reader, &MessageDetailView::setUpAIRequested, reader,
                             [openSettings] { openSettings(SettingsTab::ai); });
        return reader;
    };
    panes.drafts = [](MailStore &store, QWidget *parent) -> QWidget * { return new DraftsView(store, parent); };
    panes.scheduled = [](MailStore &store, QWidget *parent) -> QWidget * { return new ScheduledView(store, parent); };
    panes.contacts = [](MailStore &store, QWidget *parent) -> QWidget * { return new ContactsView(store, parent); };
    panes.contactDetail = [](MailStore &store, QWidget *parent) -> QWidget * {
        return new ContactDetailView(store, parent);
    };
    // Unlike the panes above, this gives a QObject and no widget to place; `anchor` is handed to
    // the presenter.
    panes.composerPresenter = [openSettings](MailStore &store, QWidget *anchor) -> QObject * {
        auto *presenter = new ComposerPresenter(store, anchor);
        if (openSettings)
            QObject::connect(presenter, &ComposerPresenter::editSignatureRequested, presenter,
                             [openSettings] { openSettings(SettingsTab::signatures); });
        return presenter;
    };
    // Has the same signature as SidebarView::AccountSetupFactory, whose sidebar caller passes
    // nullopt as the existing account.
    panes.accountSetup = [](MailStore &store, MailProvider provider, std::optional<QString> existingAccountID,
                            QWidget *anchor) -> QDialog * {
        QDialog *sheet = IMAPAccountSetupView::create(store, provider, std::move(existingAccountID), anchor);
        // Applied to the finished sheet, once create() has returned it.
        takeWheelOnlyWhenFocused(sheet);
        return sheet;
    };
    // Passes nullopt, so no tab is named, where the reader asks for `ai` and the composer for
    // `signatures`.
    if (openSettings)
        panes.openSettings = [openSettings] { openSettings(std::nullopt); };
    return panes;
}

} // namespace pelmar
