// The Pelmar account's entry at the foot of the main window's sidebar: the signed-in address,
// or an invitation to sign in, opening the account's sign-in window.
#pragma once

#include <QToolButton>

#include <functional>

namespace pelmar {

class AccountStore;

class AccountSidebarEntry : public QToolButton
{
    Q_OBJECT
public:
    AccountSidebarEntry(AccountStore &store, std::function<void()> openSignIn, QWidget *parent = nullptr);

private:
    void sync();

    AccountStore &m_store;
};

} // namespace pelmar
