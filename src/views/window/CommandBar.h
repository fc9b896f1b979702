// The bar across the top of the main window: the minimize button, the brand block with the
// context line, a drag filler, and the command actions with titles or, where those do not
// fit, as symbols only. The More menu is rebuilt from the store each time it opens.
#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QUndoStack;

namespace pelmar {

class MailStore;

class CommandBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 60;

    // What the bar does to the window around it.
    struct Host
    {
        std::function<bool()> isSidebarVisible;
        std::function<void()> toggleSidebar;
        std::function<void()> showCommandCenter;
        std::function<void()> confirmPermanentDelete;
        std::function<void()> openSettings; // empty: the Settings control is disabled
        QUndoStack *undoStack = nullptr;
    };

    CommandBar(MailStore &store, Host host, QWidget *parent = nullptr);

    bool showsTitles() const { return m_showsTitles; }
    QLabel *contextLabel() const { return m_context; }
    // The control of one form ("refresh", "archive", "notSpam", "more", "commandCenter",
    // "settings", "sidebar") in the form on show.
    QAbstractButton *control(const QString &name) const;
    // The More menu as it would open now.
    void fillMoreMenu(QMenu *menu);
    // The context line's text for the store's state.
    static QString contextText(MailStore &store);

    void refresh();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildActions(bool titles);
    void chooseForm();

    MailStore &m_store;
    Host m_host;
    QWidget *m_fixed[2] = {nullptr, nullptr};
    QWidget *m_titled = nullptr;
    QWidget *m_symbols = nullptr;
    QLabel *m_context = nullptr;
    bool m_showsTitles = true;
    bool m_refreshPending = false;
};

} // namespace pelmar
