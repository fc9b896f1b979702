// The text attributes shared by the reader's plain-text view and the composer: the system
// font and colours, and the one way a link is styled in a QTextDocument.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

class QTextDocument;

namespace pelmar {

class RichTextAttributes
{
public:
    RichTextAttributes() = delete;

    // The application's font at `pointSize` points.
    static QFont systemFont(qreal pointSize);
    // The application's font at its own size.
    static QFont standardFont();
    static QColor textColor();
    static QColor linkColor();

    // Link styling: the link itself, the palette's link colour and a single underline.
    static QTextCharFormat linkStyling(const QUrl &url);
    static QTextCharFormat linkStyling(const QString &href);
    // Merges linkStyling over [start, start + length) of `document`, leaving the font
    // and the paragraph formats as they are.
    static void applyLinkStyling(QTextDocument &document, qsizetype start, qsizetype length, const QString &href);

    // The link at a character, or an empty text.
    static QString linkAt(const QTextDocument &document, qsizetype position);

    // The document's text with one UTF-16 unit per document position: paragraph
    // separators (and frame markers) as "\n", everything else as stored.
    static QString documentText(const QTextDocument &document);
};

} // namespace pelmar
