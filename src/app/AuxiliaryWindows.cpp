// Admin workspace and settings window frames.
// Both are single windows: the application keeps one of each and raises it when asked again.
#include "app/AuxiliaryWindows.h"

#include "app/PelmarApp.h"
#include "stores/account/AccountStore.h"
#include "views/account/AccountSignInView.h"
#include "views/settings/PelmarSettingsView.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarWindowChrome.h"
#include "views/shell/ViewEnvironment.h"

#include <QVBoxLayout>

namespace pelmar {

namespace {
// Swaps the widget that fills holder and leaves current, the caller's own pointer, on the new one.
// The cast is unchecked, so holder must already have a QVBoxLayout. A null current just skips the
// removal; next must not be null.
void replaceContent(QWidget *holder, QWidget *&current, QWidget *next)
{
    auto *box = static_cast<QVBoxLayout *>(holder->layout());
    if (current) {
        box->removeWidget(current);
        // Deletion waits for the event loop, so a swap started from a signal of the old content
        // doesn't destroy it while its code is still running. It leaves the layout at once, so the
        // two never share the space.
        current->deleteLater();
    }
    // From here holder owns next and deletes it with itself, unless a later swap does so first.
    next->setParent(holder);
    box->addWidget(next, 1);
    current = next;
}
} // namespace

AccountSignInWindow::AccountSignInWindow(AccountStore &store, std::function<void()> openAdminWorkspace, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("accountSignInWindow"));
    setWindowTitle(QStringLiteral("Pelmar Account"));
    setWindowIcon(PelmarIcons::applicationIcon());
    resize(defaultWidth, defaultHeight);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_content = new AccountSignInView(store, std::move(openAdminWorkspace), this);
    box->addWidget(m_content, 1);
    // With the window as receiver, the connection ends when the window is destroyed, even if the
    // store lives on.
    connect(&store, &AccountStore::signInAccepted, this, &QWidget::close);
}

AdminWorkspaceWindow::AdminWorkspaceWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("adminWorkspaceWindow"));
    setWindowTitle(QStringLiteral("Pelmar Admin"));
    setWindowIcon(PelmarIcons::applicationIcon());
    resize(1240, 760);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // An empty widget holds the place until setContent() swaps in the real one.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("adminWorkspaceContent"));
    box->addWidget(m_content, 1);
    new PelmarWindowChrome(this);
}

void AdminWorkspaceWindow::setContent(QWidget *content)
{
    // Passing the current widget again must do nothing: replaceContent() would queue it for
    // deletion and then add it back as the new content.
    if (content && content != m_content)
        replaceContent(this, m_content, content);
}

SettingsWindow::SettingsWindow(PelmarApp &app, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tr("Pelmar Settings"));
    setWindowIcon(PelmarIcons::applicationIcon());
    // This layout has no margins; the inner one has them. So m_root covers the whole window, and
    // what is applied to it reaches the border around the view too.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_root = new QWidget(this);
    m_root->setObjectName(QStringLiteral("settingsRoot"));
    outer->addWidget(m_root, 1);
    auto *box = new QVBoxLayout(m_root);
    box->setContentsMargins(margin, margin, margin, margin);
    // The environment object and the appearance are put on m_root before the view is built, so
    // they are in place while its constructor runs.
    setEnvironmentObject(m_root, &app.onboarding());
    app.appearance().applyTo(m_root);
    m_view = new PelmarSettingsView(SettingsPaneContext{app.store(), app.updates(), app.onboarding(), app.appearance(),
                                                        app.defaults(), app.clock(),
                                                        app.configuration().buildValue(QStringLiteral("PelmarUpdatesURL")),
                                                        &app.accountStore()},
                                    m_root);
    box->addWidget(m_view, 0, Qt::AlignCenter);
    // The window keeps the tab view's size at every text size: the panes scroll instead.
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

void SettingsWindow::selectTab(SettingsTab tab)
{
    m_view->selectTab(tab);
}

} // namespace pelmar
