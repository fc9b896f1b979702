// Pictures of real widgets for people to look at: grabbed offscreen and written as PNGs
// under a folder of the build tree. Used by the screenshot tests of every view.
#pragma once

#include <QString>

class QWidget;

namespace pelmar {

// Lays `widget` out, grabs it (children, sheets excluded) and writes
// `folder`/`name`.png, creating the folder. Returns the file path, or an empty text when
// nothing could be drawn or written.
QString saveScreenshot(QWidget *widget, const QString &folder, const QString &name);

} // namespace pelmar
