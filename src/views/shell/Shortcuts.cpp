// Window-scoped commands and the native text of their shortcuts.
// Qt::WindowShortcut keeps two open windows from answering the same keys.
#include "views/shell/Shortcuts.h"

#include <QAction>
#include <QShortcut>
#include <QWidget>

namespace pelmar {

QAction *makeCommand(QObject *parent, const QString &title, const QString &objectName,
                     const QKeySequence &shortcut)
{
    auto *action = new QAction(title, parent);
    action->setObjectName(objectName);
    action->setShortcutContext(Qt::WindowShortcut);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

QString nativeShortcutText(const QKeySequence &shortcut)
{
    return shortcut.toString(QKeySequence::NativeText);
}

QShortcut *addWindowShortcut(QWidget *window, const QKeySequence &shortcut, std::function<void()> action)
{
    auto *result = new QShortcut(shortcut, window);
    result->setContext(Qt::WindowShortcut);
    QObject::connect(result, &QShortcut::activated, window, [action = std::move(action)] {
        if (action)
            action();
    });
    return result;
}

} // namespace pelmar
