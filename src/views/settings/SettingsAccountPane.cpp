// Account pane: its title only, until the account pane itself is plugged in here.
#include "views/settings/SettingsAccountPane.h"

#include "stores/MailStore.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsPaneContext.h"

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
    column->addWidget(makeSettingsPlaceholderPane(QStringLiteral("Account"), QStringLiteral("accountPlaceholder"), pane));
    pane->setAccounts(context.store.accounts());
    return pane;
}

} // namespace pelmar
