// Settings tabs and the pane each one is made with. Plugging in a pane is a change of its
// own factory file; this table only says which factory fills which tab.
#include "views/settings/PelmarSettingsView.h"

#include "stores/MailStore.h"
#include "views/settings/AppearanceSettingsView.h"
#include "views/settings/HelpSettingsView.h"
#include "views/settings/SendingSettingsView.h"
#include "views/settings/SettingsAIPane.h"
#include "views/settings/SettingsAccountPane.h"
#include "views/settings/SettingsAutomationPane.h"
#include "views/settings/SettingsSignaturesPane.h"
#include "views/settings/SettingsSupportPane.h"
#include "views/settings/UpdatesSettingsView.h"
#include "views/shell/PelmarIcons.h"

#include <QTabBar>

namespace pelmar {

PelmarSettingsView::PelmarSettingsView(SettingsPaneContext context, QWidget *parent)
    : QTabWidget(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("pelmarSettingsView"));
    setFixedSize(fixedWidth, fixedHeight);
    setDocumentMode(false);
    tabBar()->setObjectName(QStringLiteral("settingsTabBar"));
    tabBar()->setExpanding(false);
    // Nine titled tabs have to fit the fixed width at the default text size.
    setIconSize(QSize(14, 14));
    tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 6px; }"));
    for (SettingsTab tab : SettingsTabs::allCases())
        addTab(makePane(tab), PelmarIcons::icon(SettingsTabs::symbol(tab)), SettingsTabs::title(tab));
    // The Account pane is updated in place, never rebuilt: it may hold a draft.
    connect(&m_context.store, &MailStore::accountsChanged, m_accountPane,
            [this] { m_accountPane->setAccounts(m_context.store.accounts()); });
    setCurrentIndex(0);
}

QWidget *PelmarSettingsView::makePane(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account:
        m_accountPane = makeSettingsAccountPane(m_context, this);
        return m_accountPane;
    case SettingsTab::appearance:
        return new AppearanceSettingsView(m_context.appearance, m_context.defaults, this);
    case SettingsTab::hints:
        return new HelpSettingsView(m_context.onboarding, m_context.defaults, this);
    case SettingsTab::signatures:
        return makeSettingsSignaturesPane(m_context, this);
    case SettingsTab::sending:
        return new SendingSettingsView(m_context, this);
    case SettingsTab::automation:
        return makeSettingsAutomationPane(m_context, this);
    case SettingsTab::ai:
        return makeSettingsAIPane(m_context, this);
    case SettingsTab::updates:
        return new UpdatesSettingsView(m_context, this);
    case SettingsTab::support:
        return makeSettingsSupportPane(m_context, this);
    }
    return new QWidget(this);
}

void PelmarSettingsView::selectTab(SettingsTab tab)
{
    setCurrentIndex(SettingsTabs::index(tab));
}

SettingsTab PelmarSettingsView::currentTab() const
{
    const int index = currentIndex();
    return index >= 0 && index < SettingsTabs::allCases().size() ? SettingsTabs::allCases().at(index) : SettingsTab::account;
}

QWidget *PelmarSettingsView::pane(SettingsTab tab) const
{
    return widget(SettingsTabs::index(tab));
}

} // namespace pelmar
