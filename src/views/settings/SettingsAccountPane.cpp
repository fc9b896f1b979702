// Account pane: the account settings view over the application's account store, given
// every new account list in place so a draft or a referral link survives it.
#include "views/settings/SettingsAccountPane.h"

#include "stores/MailStore.h"
#include "views/account/AccountSettingsView.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/SettingsForm.h"

#include <QVBoxLayout>

namespace pelmar {

SettingsAccountPane::SettingsAccountPane(QWidget *parent)
    : QWidget(parent)
{
}

void SettingsAccountPane::setAccounts(const QList<MailAccount> &accounts)
{
    m_accounts = accounts;
    emit accountsChanged();
}

SettingsAccountPane *makeSettingsAccountPane(const SettingsPaneContext &context, QWidget *parent)
{
    auto *pane = new SettingsAccountPane(parent);
    pane->setObjectName(QStringLiteral("accountSettingsPane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    if (!context.accountStore) {
        // Tests of the other panes may build the window without an account store.
        column->addWidget(makeSettingsPlaceholderPane(QStringLiteral("Account"), QStringLiteral("accountPlaceholder"), pane));
        pane->setAccounts(context.store.accounts());
        return pane;
    }
    auto *view = new AccountSettingsView(*context.accountStore, context.store.accounts(), pane);
    column->addWidget(view);
    QObject::connect(pane, &SettingsAccountPane::accountsChanged, view, [pane, view] { view->setAccounts(pane->accounts()); });
    pane->setAccounts(context.store.accounts());
    return pane;
}

} // namespace pelmar
