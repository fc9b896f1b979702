// The two single windows besides the main windows: the admin workspace ("admin-workspace",
// "Pelmar Admin") and the settings window. Each is a frame whose content is plugged in by
// the views that own it (delegation views, settings panes).
#pragma once

#include "views/settings/SettingsTab.h"

#include <QWidget>

#include <functional>

namespace pelmar {

class PelmarApp;
class PelmarSettingsView;

class AdminWorkspaceWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AdminWorkspaceWindow(QWidget *parent = nullptr);
    // Plug-in point of the admin workspace view; it makes its own store and needs none of
    // the application's state objects, accent or text size.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
};

class AccountStore;

// The Pelmar account's sign-in form as a window of its own ("Pelmar Account"); it closes once
// a sign-in from it is accepted and never blocks the mail windows.
class AccountSignInWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 620;
    static constexpr int defaultHeight = 640;

    AccountSignInWindow(AccountStore &store, std::function<void()> openAdminWorkspace, QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
};

// The settings window: a fixed 720 × 540 tab view of the nine panes inside the window's
// margins, styled like the main windows from the accent and text-size settings.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int margin = 20;

    explicit SettingsWindow(PelmarApp &app, QWidget *parent = nullptr);

    void selectTab(SettingsTab tab);
    PelmarSettingsView *settingsView() const { return m_view; }
    QWidget *scopeRoot() const { return m_root; }

private:
    QWidget *m_root;
    PelmarSettingsView *m_view;
};

} // namespace pelmar
