// The plain-text linkifier in its first, in-place form, kept as the reference the faster
// one is held to: the text goes into the document whole, each embedded label replaces its
// match in the document, and detected links are styled over the result.
#pragma once

#include "support/html/LinkDetector.h"
#include "support/richtext/RichTextAttributes.h"

#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <memory>
#include <vector>

namespace pelmar::test {

// Builds the expected document by editing it in place. The text is inserted whole in the body
// format, this function runs once for each of two label patterns, and detected links are styled
// last. Every pass reads the document's text again, because the one before may have shortened it.
// A pattern must capture the label as group 1 and the address as group 2.
inline void referenceEmbedLinks(QTextDocument &text, const QString &pattern, double fontSize)
{
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    const QString plain = RichTextAttributes::documentText(text);
    if (!QStringView(plain).isValidUtf16())
        return;
    std::vector<QRegularExpressionMatch> matches;
    auto it = expression.globalMatch(plain);
    while (it.hasNext())
        matches.push_back(it.next());

    QTextCharFormat label;
    label.setFont(RichTextAttributes::systemFont(fontSize));
    label.setForeground(RichTextAttributes::linkColor());
    QTextCursor cursor(&text);
    // Last match first: a replacement shifts only what follows it, so the offsets of earlier
    // matches, taken before any edit, still hold.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        const QString address = m->captured(2);
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        QTextCharFormat format = label;
        format.setAnchor(true);
        format.setAnchorHref(address);
        cursor.setPosition(int(m->capturedStart()));
        cursor.setPosition(int(m->capturedEnd()), QTextCursor::KeepAnchor);
        cursor.insertText(m->captured(1), format);
    }
}

inline std::unique_ptr<QTextDocument> referenceAttributedString(const QString &plain, double fontSize)
{
    auto text = std::make_unique<QTextDocument>();
    QTextCursor cursor(text.get());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(paragraph);
    QTextCharFormat body;
    body.setFont(RichTextAttributes::systemFont(fontSize));
    body.setForeground(RichTextAttributes::textColor());
    cursor.setBlockCharFormat(body);
    cursor.insertText(plain, body);

    // The order matters: a parenthesised address can take a label already linked here into its
    // own, longer label, and its link then wins.
    referenceEmbedLinks(*text, QStringLiteral(R"re(([^\s<>()[\]]+)<(https?://[^>\s]+)>)re"), fontSize);
    referenceEmbedLinks(*text, QStringLiteral(R"re((?m)([^\n()]{2,80}?)\s*\((https?://[^)\s]+)\))re"), fontSize);

    for (const DetectedLink &link : LinkDetector::links(RichTextAttributes::documentText(*text)))
        RichTextAttributes::applyLinkStyling(*text, link.start, link.length, link.url.toString(QUrl::FullyEncoded));
    return text;
}

} // namespace pelmar::test
