// Offscreen grabs written as PNG files.
// grab() renders real pixels on the offscreen platform, so no display server is needed.
#include "views/shell/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace pelmar {

QString saveScreenshot(QWidget *widget, const QString &folder, const QString &name)
{
    if (!widget || !QDir().mkpath(folder))
        return {};
    widget->ensurePolished();
    if (QLayout *layout = widget->layout())
        layout->activate();
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull())
        return {};
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!pixmap.save(path, "PNG"))
        return {};
    return path;
}

} // namespace pelmar
