// Tool tips made from text Pelmar does not write itself (mail, server answers, file names).
// Qt shows a tool tip as rich text whenever it looks like markup, so such text is escaped.
#pragma once

#include <QString>

namespace pelmar {

// `text` in a form every tool tip shows exactly as written: unchanged when Qt would show it
// as plain text anyway, otherwise escaped inside a paragraph that keeps its white space.
QString plainToolTip(const QString &text);

} // namespace pelmar
