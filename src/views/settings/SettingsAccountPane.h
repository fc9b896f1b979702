// The Account tab's pane as the settings window sees it. The window creates it once with
// the store's accounts and hands it every later account list in place, so what the user
// has typed in the pane (a draft, a referral link) survives an account being added.
#pragma once

#include "models/MailAccount.h"

#include <QList>
#include <QWidget>

namespace pelmar {

struct SettingsPaneContext;

class SettingsAccountPane : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsAccountPane(QWidget *parent = nullptr);

    const QList<MailAccount> &accounts() const { return m_accounts; }
    // Called by the window whenever the store's account list changes.
    virtual void setAccounts(const QList<MailAccount> &accounts);

signals:
    void accountsChanged();

private:
    QList<MailAccount> m_accounts;
};

SettingsAccountPane *makeSettingsAccountPane(const SettingsPaneContext &context, QWidget *parent);

} // namespace pelmar
