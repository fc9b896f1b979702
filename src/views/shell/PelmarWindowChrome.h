// Window chrome: a zero-size probe that configures the window it lands in once, the
// command bar's minimize button (leaving full screen first), and the drag region.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

namespace pelmar {

// Place one in a window's content; it configures that window when it first lands in it
// and again only when it finds itself in another window.
class PelmarWindowChrome : public QWidget
{
    Q_OBJECT
public:
    explicit PelmarWindowChrome(QWidget *parent = nullptr);
    QWidget *configuredWindow() const { return m_configuredWindow; }
    int configureCount() const { return m_configureCount; }

    void configureWindow();

protected:
    bool event(QEvent *event) override;

private:
    QPointer<QWidget> m_configuredWindow;
    int m_configureCount = 0;
};

class PelmarMinimizeButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PelmarMinimizeButton(QWidget *parent = nullptr);
    // True between a minimize request in full screen and the window leaving full screen.
    bool isWaitingForFullScreenExit() const { return m_watchedWindow != nullptr; }

    void minimizeWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopWatching();
    QPointer<QWidget> m_watchedWindow;
};

// Dragging here moves the window, the grabbed point staying under the pointer; a press in
// full screen is ignored. Presses are not passed on to the widgets behind.
class PelmarWindowDragRegion : public QWidget
{
    Q_OBJECT
public:
    explicit PelmarWindowDragRegion(QWidget *parent = nullptr);
    std::optional<QPoint> grabOffset() const { return m_grabOffset; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QPoint> m_grabOffset;
    bool m_systemMove = false;
};

} // namespace pelmar
