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

private:
    enum class LabelForm {
        // The label runs up to the opening bracket with nothing between.
        adjoining,
        // At most 80 characters of the label, then optional space, then the bracket.
        spaced,
    };

    static void embedLinks(QTextDocument &text, const QString &pattern, int labelGroup, int urlGroup,
                           double fontSize, LabelForm form);
};

} // namespace pelmar
