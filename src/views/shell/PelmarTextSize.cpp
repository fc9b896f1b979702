// Text-size scale: clamping, percentages and the scaled font of a scope.
// Widgets that need a relative size (a title, a caption) derive it from their own font().
#include "views/shell/PelmarTextSize.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace pelmar::PelmarTextSize {

int clamp(qint64 step)
{
    return int(std::min<qint64>(std::max<qint64>(step, minimumStep), maximumStep));
}

int percentage(qint64 step)
{
    static constexpr int table[] = {85, 92, 100, 110, 120, 135, 150};
    return table[clamp(step) - minimumStep];
}

QFont scaledFont(const QFont &base, qint64 step)
{
    QFont font = base;
    const qreal points = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    font.setPointSizeF(points * percentage(step) / 100.0);
    return font;
}

void apply(QWidget *scopeRoot, qint64 step)
{
    if (!scopeRoot)
        return;
    scopeRoot->setFont(scaledFont(QApplication::font(), step));
}

} // namespace pelmar::PelmarTextSize
