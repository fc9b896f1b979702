// Writes the composer's rich text as RTF, the form drafts and templates keep their bodies
// in: paragraphs, bold, italic, underline, strike-through, size, colour, links, Unicode.
#pragma once

#include <QByteArray>

class QTextDocument;

namespace pelmar {

class RtfWriter
{
public:
    RtfWriter() = delete;

    // 7-bit RTF 1.x: every character outside ASCII as \uN with "?" as the fallback (\uc1),
    // each run in its own group, links as HYPERLINK fields. Linear in the size of the text.
    static QByteArray write(const QTextDocument &text);
};

} // namespace pelmar
