// Keyboard shortcuts as the program declares them: QKeySequence with the platform's native
// text (Ctrl where a Mac would say Command, Alt for Option), scoped to one window.
#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QObject;
class QShortcut;
class QWidget;

namespace pelmar {

// A menu or button command: the action carries the title, the object name tests use to find
// it, and a window-scoped shortcut. The caller adds it to a menu and connects triggered().
QAction *makeCommand(QObject *parent, const QString &title, const QString &objectName,
                     const QKeySequence &shortcut = {});

// The shortcut as shown to the user on this platform ("Ctrl+Shift+N").
QString nativeShortcutText(const QKeySequence &shortcut);

// A shortcut without a visible command, alive while `window` is; fires only while the
// window (or one of its sheets' parents) is active.
QShortcut *addWindowShortcut(QWidget *window, const QKeySequence &shortcut, std::function<void()> action);

} // namespace pelmar
