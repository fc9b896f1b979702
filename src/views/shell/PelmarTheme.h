// The program's fixed colours, the accent colour every view reads from its window, and the
// accent's stored text form ("#RRGGBB"). Also the scope that carries accent and text size.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QWidget;

namespace pelmar {

namespace PelmarTheme {
// sRGB 0.42, 0.25, 0.68: the accent when none is set.
QColor violet();
// sRGB 0.9, 0.66, 0.22.
QColor gold();
// The foreground of `widget`'s palette (following light or dark) at opacity 0.1.
QColor hairline(const QWidget *widget);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);
} // namespace PelmarTheme

// Reads "#6B40AD"-style text: non-alphanumeric characters at both ends are dropped, the rest
// must be exactly six ASCII hexadecimal digits; anything else gives violet.
QColor colorFromPelmarHex(const QString &text);
// "#" and six upper-case hexadecimal digits of the sRGB form (opacity is not written);
// nothing for an invalid colour.
std::optional<QString> pelmarHex(const QColor &color);

// The accent is an inherited value of a widget subtree, like a palette: a window's root sets
// it with `setAccentColor`, every widget below reads it with `accentColor`. Widgets outside
// any scope (the update banner, the window chrome, the admin window) see violet.
void setAccentColor(QWidget *scopeRoot, const QColor &accent);
QColor accentColor(const QWidget *widget);

} // namespace pelmar
