// The tray item: a small menu that works whether or not a main window is open (open the
// main window, new message, refresh, settings, quit) and an envelope that shows a badge
// while any account has unread mail. Absent when the desktop has no tray.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QSystemTrayIcon;

namespace pelmar {

class MailStore;

class PelmarMenuBarView : public QObject
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> showMainWindow; // finds the main window by type, or opens one
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    PelmarMenuBarView(MailStore &store, Actions actions, QObject *parent = nullptr);
    ~PelmarMenuBarView() override;

    QMenu *menu() const { return m_menu.get(); }
    // Null when the desktop offers no tray.
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // "envelope.fill", or "envelope.badge.fill" from 1 unread message upwards.
    QString symbolName() const;
    // Sum of unread counts over every account, the demo account included.
    qint64 totalUnreadCount() const;

private:
    void refresh();

    MailStore &m_store;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    QAction *m_newMessage = nullptr;
    QAction *m_refresh = nullptr;
};

} // namespace pelmar
