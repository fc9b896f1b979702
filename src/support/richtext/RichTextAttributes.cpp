// System font, colours and link styling on QTextDocument, in one place so the reader and
// the composer mark links alike.
#include "support/richtext/RichTextAttributes.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace pelmar {

QFont RichTextAttributes::systemFont(qreal pointSize)
{
    QFont font = QGuiApplication::font();
    // A size of zero or less leaves the application font's own size in place.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

QFont RichTextAttributes::standardFont() { return QGuiApplication::font(); }

QColor RichTextAttributes::textColor() { return QGuiApplication::palette().color(QPalette::Text); }

QColor RichTextAttributes::linkColor() { return QGuiApplication::palette().color(QPalette::Link); }

QTextCharFormat RichTextAttributes::linkStyling(const QString &href)
{
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(href);
    format.setForeground(linkColor());
    format.setFontUnderline(true);
    return format;
}

QTextCharFormat RichTextAttributes::linkStyling(const QUrl &url)
{
    // The percent-encoded form is what gets stored as the href, and the string overload then
    // builds the format, so both overloads style alike.
    return linkStyling(url.toString(QUrl::FullyEncoded));
}

void RichTextAttributes::applyLinkStyling(QTextDocument &document, qsizetype start, qsizetype length,
                                          const QString &href)
{
    QTextCursor cursor(&document);
    // This call moves the anchor too, and the next one moves only the position. With start 5 and
    // length 3 the selection runs from 5 to 8.
    cursor.setPosition(int(start));
    cursor.setPosition(int(start + length), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(linkStyling(href));
}

QString RichTextAttributes::linkAt(const QTextDocument &document, qsizetype position)
{
    // A position outside the document gives an invalid block, which has no fragments, so the
    // result is empty. A paragraph separator lies in no fragment either and has no link.
    const QTextBlock block = document.findBlock(int(position));
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(int(position))) {
            const QTextCharFormat format = fragment.charFormat();
            return format.isAnchor() ? format.anchorHref() : QString();
        }
    }
    return QString();
}

QString RichTextAttributes::documentText(const QTextDocument &document)
{
    QString text = document.toRawText();
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        // One unit replaces one unit, so an offset into the returned text is still a valid
        // document position.
        if (u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1)
            c = u'\n';
    }
    return text;
}

} // namespace pelmar
