// Reads RTF bodies of drafts and templates back into rich text, and tolerates RTF written
// by other programs: what it does not know it skips, and no input makes it fail.
#pragma once

#include <QByteArray>

#include <memory>

class QTextDocument;

namespace pelmar {

class RtfReader
{
public:
    RtfReader() = delete;

    // Paragraphs, bold, italic, underline, strike-through, size, colour, HYPERLINK fields,
    // \uN with its fallback skipped, and \'hh in the document's ANSI code page. Unknown
    // destinations and control words are skipped, unbalanced braces forgiven; linear in
    // the size of the input.
    static std::unique_ptr<QTextDocument> read(const QByteArray &rtf);
};

} // namespace pelmar
