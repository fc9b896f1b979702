// HTML export, plain-text appending and paste cleaning for the composer's QTextDocument;
// all three mark addresses with the same link styling.
#include "support/html/RichMessageRenderer.h"

#include "support/html/LinkDetector.h"
#include "support/richtext/RichTextAttributes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace pelmar {

using namespace Qt::StringLiterals;

// Changes the document in place, so html() hands it a clone and normalizedPastedText() the new
// document it has just built.
void RichMessageRenderer::addingAutomaticLinks(QTextDocument &text)
{
    // Addresses are found once in the whole text, and their offsets serve as document positions in
    // the loop, which therefore relies on the text keeping its length while links are styled.
    for (const DetectedLink &link : LinkDetector::links(RichTextAttributes::documentText(text))) {
        // Only the first character is tested: an address that starts inside an existing link keeps
        // that link's target.
        if (!RichTextAttributes::linkAt(text, link.start).isEmpty())
            continue;
        RichTextAttributes::applyLinkStyling(text, link.start, link.length, link.url.toString(QUrl::FullyEncoded));
    }
}

std::optional<QString> RichMessageRenderer::html(const QTextDocument &text)
{
    // clone() without a parent leaves ownership with the caller, hence the unique_ptr; the links
    // are added for the export alone.
    const std::unique_ptr<QTextDocument> copy(text.clone());
    addingAutomaticLinks(*copy);
    QString html = copy->toHtml();
    if (!QStringView(html).isValidUtf16())
        return std::nullopt;
    // The writer's marker for re-import as Qt rich text and its character-set declaration;
    // the message part declares the character set itself.
    html.remove(u"<meta name=\"qrichtext\" content=\"1\" />"_s);
    html.remove(u"<meta charset=\"utf-8\" />"_s);
    return html;
}

std::unique_ptr<QTextDocument> RichMessageRenderer::appendingPlainText(const QString &plain, const QTextDocument &text)
{
    std::unique_ptr<QTextDocument> copy(text.clone());
    QTextCursor cursor(copy.get());
    // A new cursor stands at position 0, so without this move the text would go in front of the
    // existing content.
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFont(RichTextAttributes::standardFont());
    cursor.insertText(plain, format);
    return copy;
}

std::unique_ptr<QTextDocument> RichMessageRenderer::normalizedPastedText(const QTextDocument &pasted, const QFont &font)
{
    auto text = std::make_unique<QTextDocument>();
    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(RichTextAttributes::textColor());
    QTextCursor cursor(text.get());
    // An empty paragraph has no characters to carry a format, so the font and colour are also set
    // on the block.
    cursor.setBlockCharFormat(plain);
    const QString characters = RichTextAttributes::documentText(pasted);
    cursor.insertText(characters, plain);

    // Positions carry over one for one, paragraph separators included.
    if (RichTextAttributes::documentText(*text).size() == characters.size()) {
        for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (format.isAnchor() && !format.anchorHref().isEmpty())
                    RichTextAttributes::applyLinkStyling(*text, fragment.position(), fragment.length(),
                                                         format.anchorHref());
            }
        }
    }
    // Runs after the pasted links are restored, because it skips addresses already linked: a
    // pasted "example.com" that points elsewhere keeps its own target.
    addingAutomaticLinks(*text);
    return text;
}

} // namespace pelmar
