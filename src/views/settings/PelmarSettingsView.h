// The settings window's content: nine panes in fixed order, each made with the shared
// objects and reached from a list at the side. It owns no settings; every pane writes the
// stores and the user defaults directly, so there is no Apply, OK or Cancel.
#pragma once

#include "views/settings/SettingsPaneContext.h"
#include "views/settings/SettingsTab.h"

#include <QWidget>

class QListWidget;
class QStackedWidget;

namespace pelmar {

class SettingsAccountPane;

class PelmarSettingsView : public QWidget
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

    // The tabs by position, Account at 0, as the side list shows them.
    int count() const;
    QString tabText(int index) const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    QListWidget *paneList() const { return m_paneList; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *makePane(SettingsTab tab);
    // The list is as wide as its longest title at the current text size, so no title is cut.
    void fitPaneList();

    SettingsPaneContext m_context;
    QListWidget *m_paneList = nullptr;
    QStackedWidget *m_panes = nullptr;
    SettingsAccountPane *m_accountPane = nullptr;
};

} // namespace pelmar
