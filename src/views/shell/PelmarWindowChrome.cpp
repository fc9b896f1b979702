// Window chrome on Qt: window flags stand in for the style mask, showMinimized for
// miniaturising, and the window system's own move where it offers one.
#include "views/shell/PelmarWindowChrome.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/Shortcuts.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace pelmar {

PelmarWindowChrome::PelmarWindowChrome(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowChrome"));
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    configureWindow();
}

bool PelmarWindowChrome::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show || event->type() == QEvent::Polish)
        configureWindow();
    return result;
}

void PelmarWindowChrome::configureWindow()
{
    if (!parentWidget())
        return;
    QWidget *target = window();
    if (!target || target == this || target == m_configuredWindow)
        return;
    m_configuredWindow = target;
    ++m_configureCount;
    // Movable, minimizable, with a visible opaque title bar: the flags keep every other
    // hint the window already had.
    Qt::WindowFlags flags = target->windowFlags();
    const Qt::WindowFlags wanted = Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint;
    if ((flags & wanted) != wanted) {
        const bool wasVisible = target->isVisible();
        target->setWindowFlags(flags | wanted);
        if (wasVisible)
            target->show();
    }
    target->setAttribute(Qt::WA_TranslucentBackground, false);
}

PelmarMinimizeButton::PelmarMinimizeButton(QWidget *parent)
    : QPushButton(tr("Minimize"), parent)
{
    setObjectName(QStringLiteral("minimizeButton"));
    setIcon(PelmarIcons::icon(QStringLiteral("minus")));
    setToolTip(tr("Minimize Pelmar (%1)").arg(nativeShortcutText(QKeySequence(Qt::CTRL | Qt::Key_M))));
    setAccessibleName(tr("Minimize Pelmar"));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &PelmarMinimizeButton::minimizeWindow);
}

void PelmarMinimizeButton::minimizeWindow()
{
    QWidget *target = window();
    if (!target || target == this)
        return;
    if (target->isFullScreen()) {
        // Minimizing a full-screen window is refused by most window managers: leave full
        // screen first and minimize once the window reports it has left.
        stopWatching();
        m_watchedWindow = target;
        target->installEventFilter(this);
        target->showNormal();
        return;
    }
    target->showMinimized();
}

bool PelmarMinimizeButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
        QWidget *target = m_watchedWindow;
        if (!target->isFullScreen()) {
            stopWatching();
            setEnabled(true);
            target->showMinimized();
        }
    }
    return QPushButton::eventFilter(watched, event);
}

void PelmarMinimizeButton::stopWatching()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = nullptr;
}

PelmarWindowDragRegion::PelmarWindowDragRegion(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowDragRegion"));
    // A press on an inactive window starts the drag at once.
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

void PelmarWindowDragRegion::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    QWidget *target = window();
    if (event->button() != Qt::LeftButton || !target || target == this || target->isFullScreen())
        return;
    m_grabOffset = event->scenePosition().toPoint();
    // The window system's move keeps working on Wayland, where a client cannot place its
    // own window; the manual move below serves where it is refused.
    m_systemMove = false;
    if (QWindow *handle = target->windowHandle())
        m_systemMove = handle->startSystemMove();
}

void PelmarWindowDragRegion::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    QWidget *target = window();
    if (!target || target == this || !m_grabOffset || m_systemMove)
        return;
    target->move(event->globalPosition().toPoint() - *m_grabOffset - (target->geometry().topLeft() - target->frameGeometry().topLeft()));
}

void PelmarWindowDragRegion::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_grabOffset.reset();
    m_systemMove = false;
}

} // namespace pelmar
