// The Pelmar account's entry at the foot of the main window's sidebar: the signed-in address,
// or an invitation to sign in, opening the account's sign-in window.
#include "views/account/AccountSidebarEntry.h"

#include "stores/account/AccountStore.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PlainToolTip.h"

namespace pelmar {

AccountSidebarEntry::AccountSidebarEntry(AccountStore &store, std::function<void()> openSignIn, QWidget *parent)
    : QToolButton(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("pelmarAccountEntry"));
    setIcon(PelmarIcons::icon(QStringLiteral("person.crop.circle")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, [openSignIn] {
        if (openSignIn)
            openSignIn();
    });
    connect(&m_store, &AccountStore::changed, this, &AccountSidebarEntry::sync);
    sync();
}

void AccountSidebarEntry::sync()
{
    if (const std::optional<QString> &email = m_store.accountEmail()) {
        setText(*email);
        setToolTip(plainToolTip(QStringLiteral("Pelmar Account: signed in as %1").arg(*email)));
    } else {
        setText(QStringLiteral("Pelmar Account\u2026"));
        setToolTip(QStringLiteral("Sign in to your Pelmar account"));
    }
}

} // namespace pelmar
