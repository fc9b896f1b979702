// The sign-in form of the Pelmar account: e-mail and password handed to the account store,
// the password-reset page, and the way into the admin workspace for invited admins.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmar {

class AccountStore;
class BusyIndicator;

// Follows the store: "Log in" is disabled and shows a progress indicator while the store is
// checking; the rejection line shows while the store says the credentials were rejected. The
// fields keep their text after success and failure for as long as the view lives.
class AccountSignInView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fieldColumnWidth = 390;

    AccountSignInView(AccountStore &store, std::function<void()> openAdminWorkspace, QWidget *parent = nullptr);

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *logInButton() const { return m_logIn; }
    QLabel *rejectionLine() const { return m_rejection; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void logIn();

    AccountStore &m_store;
    std::function<void()> m_openAdminWorkspace;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QPushButton *m_logIn;
    BusyIndicator *m_busy;
    QLabel *m_rejection;
};

} // namespace pelmar
