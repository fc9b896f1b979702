// Turns a plain-text body into styled text for the reader: "label <address>" and
// "label (address)" pairs become linked labels, and every other address is linked in place.
#pragma once

#include <QString>

#include <memory>

class QTextDocument;

namespace pelmar {

class MessageLinkifier
{
public:
    MessageLinkifier() = delete;

    // The system font at `fontSize` points, the text colour and a line spacing of 5
    // throughout; embedded labels in the link colour; detected addresses with link
    // styling. Never fails; linear in the length of the text.
    static std::unique_ptr<QTextDocument> attributedString(const QString &text, double fontSize);
};

} // namespace pelmar
