// The interface text-size scale, steps -2...4 of the user's setting "pelmarTextSizeStep",
// and its application to a window's widget subtree as a scaled font.
#pragma once

#include <QFont>

class QWidget;

namespace pelmar {

namespace PelmarTextSize {
constexpr int minimumStep = -2;
constexpr int maximumStep = 4;

// First the larger of `step` and -2, then the smaller of that and 4.
int clamp(qint64 step);
// 85, 92, 100, 110, 120, 135, 150 for -2...4; a step outside takes the nearer end.
int percentage(qint64 step);
// `base` with its size scaled by percentage(step).
QFont scaledFont(const QFont &base, qint64 step);
// Sets the scaled application font on `scopeRoot`; children inherit it, so every text
// below follows unless a widget sets an absolute font of its own.
void apply(QWidget *scopeRoot, qint64 step);
} // namespace PelmarTextSize

} // namespace pelmar
