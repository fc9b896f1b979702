// Font size, content comparison and link filtering for the plain-text body view.
#include "views/reader/LinkedMessageText.h"

#include "support/html/MessageLinkifier.h"
#include "support/richtext/RichTextAttributes.h"
#include "views/reader/MessageLinkPolicy.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace pelmar {

// Builds the linked document for a plain-text body, compares two such documents and decides which
// hrefs may be opened. build() takes its size from fontSize(), lets MessageLinkifier produce the
// document and then gives its anchors one look. No state is kept between calls, so a caller holds
// the shown document itself and compares a fresh one with it.
double LinkedMessageText::fontSize(double textScale)
{
    // The negated test also catches NaN, which fails every comparison; NaN, 0 and -2 all end up at
    // 14 points.
    if (!(textScale > 0))
        textScale = 1.0;
    return baseFontSize * textScale;
}

std::unique_ptr<QTextDocument> LinkedMessageText::build(const QString &text, double textScale)
{
    std::unique_ptr<QTextDocument> document = MessageLinkifier::attributedString(text, fontSize(textScale));
    // Every link looks the same, whatever form it came from: link colour, underlined.
    QTextCharFormat linkLook;
    linkLook.setForeground(RichTextAttributes::linkColor());
    linkLook.setFontUnderline(true);
    QTextCursor cursor(document.get());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            // Merging touches only colour and underline; setting the whole format instead would
            // drop the anchor and its href.
            cursor.mergeCharFormat(linkLook);
        }
    }
    return document;
}

// Document margin and root frame format are left out on purpose: LinkedMessageTextView::rebuild()
// changes both on the document it shows, so they must not count as a difference.
bool LinkedMessageText::sameContent(const QTextDocument &a, const QTextDocument &b)
{
    if (a.characterCount() != b.characterCount() || a.blockCount() != b.blockCount())
        return false;
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid() || y.isValid(); x = x.next(), y = y.next()) {
        if (!x.isValid() || !y.isValid() || x.text() != y.text() || x.blockFormat() != y.blockFormat()
            || x.charFormat() != y.charFormat())
            return false;
        auto i = x.begin();
        auto j = y.begin();
        for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
            const QTextFragment f = i.fragment();
            const QTextFragment g = j.fragment();
            if (f.position() != g.position() || f.length() != g.length() || f.charFormat() != g.charFormat())
                return false;
        }
        // The loop ends with the shorter block, so fragments left over on one side are a
        // difference too.
        if (!i.atEnd() || !j.atEnd())
            return false;
    }
    return true;
}

std::optional<QUrl> LinkedMessageText::openableLink(const QString &href)
{
    if (href.isEmpty())
        return std::nullopt;
    // Strict parsing makes a malformed href an invalid URL instead of repairing it into another
    // address.
    const QUrl url(href, QUrl::StrictMode);
    if (!MessageLinkPolicy::opensExternally(url))
        return std::nullopt;
    return url;
}

} // namespace pelmar
