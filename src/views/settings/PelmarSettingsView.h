// The settings window's content: nine tabs in fixed order, each holding one pane made with
// the shared objects. It owns no settings; every pane writes the stores and the user
// defaults directly, so there is no Apply, OK or Cancel.
#pragma once

#include "views/settings/SettingsPaneContext.h"
#include "views/settings/SettingsTab.h"

#include <QTabWidget>

namespace pelmar {

class SettingsAccountPane;

class PelmarSettingsView : public QTabWidget
{
    Q_OBJECT
public:
    static constexpr int fixedWidth = 720;
    static constexpr int fixedHeight = 540;

    explicit PelmarSettingsView(SettingsPaneContext context, QWidget *parent = nullptr);

    void selectTab(SettingsTab tab);
    SettingsTab currentTab() const;
    QWidget *pane(SettingsTab tab) const;
    SettingsAccountPane *accountPane() const { return m_accountPane; }

private:
    QWidget *makePane(SettingsTab tab);

    SettingsPaneContext m_context;
    SettingsAccountPane *m_accountPane = nullptr;
};

} // namespace pelmar
