// The one icon registry: every symbol name a view uses maps here to icons of the desktop's
// freedesktop icon theme, with a drawn glyph of our own for any name the theme lacks.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace pelmar::PelmarIcons {

// The icon for a symbol name such as "envelope.fill"; never null. A name missing from the
// registry gets a neutral glyph and a warning in the log, so a typo shows in testing.
QIcon icon(const QString &symbolName);
// The theme names tried for `symbolName`, in order; empty for a name outside the registry.
QStringList themeNames(const QString &symbolName);
// True when `symbolName` is in the registry.
bool contains(const QString &symbolName);
// Every registered symbol name.
QStringList symbolNames();
// The program's own icon (window icon, tray fallback, brand mark), drawn at any size.
QIcon applicationIcon();
// True when the desktop theme supplies the icon (false: the drawn fallback is used).
bool hasThemeIcon(const QString &symbolName);

} // namespace pelmar::PelmarIcons
