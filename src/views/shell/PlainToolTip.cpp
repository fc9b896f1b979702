// Escaping of outside text for tool tips.
// Only text that Qt would take for markup changes, so ordinary tips stay exactly as set.
#include "views/shell/PlainToolTip.h"

#include <QTextDocument>

namespace pelmar {

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + escaped + QStringLiteral("</p>");
}

} // namespace pelmar
