// Text cut to a number of lines of a width, the last line elided at its end: previews in
// message rows, conversation cards and the admin's message list.
#pragma once

#include <QFont>
#include <QStringList>

namespace pelmar {

// Line breaks in `text` count as spaces; empty for empty text or no width.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

} // namespace pelmar
