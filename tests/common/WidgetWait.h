// Waiting for a widget to appear, on the event loop with a time-out: a test waits for the
// Show event of the widget it needs, never by polling.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace pelmar::test {

// Runs the event loop until a widget of type T with `objectName` is shown, or the time is up.
template <typename T>
inline T *waitForShown(const QString &objectName, int timeoutMs = 20000)
{
    const auto visible = [&]() -> T * {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *itself = qobject_cast<T *>(top); itself && itself->objectName() == objectName && itself->isVisible())
                return itself;
            for (T *found : top->findChildren<T *>(objectName)) {
                if (found->isVisible())
                    return found;
            }
        }
        return nullptr;
    };
    if (T *found = visible())
        return found;
    struct Watcher : QObject
    {
        QString name;
        QEventLoop *loop = nullptr;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<T *>(watched) && watched->objectName() == name)
                QTimer::singleShot(0, loop, &QEventLoop::quit);
            return false;
        }
    } watcher;
    QEventLoop loop;
    watcher.name = objectName;
    watcher.loop = &loop;
    qApp->installEventFilter(&watcher);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&watcher);
    return visible();
}

} // namespace pelmar::test
