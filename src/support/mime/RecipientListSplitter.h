// Splits an address-list text as typed in a recipient field into one text per recipient,
// keeping a quoted display name that holds a comma or semicolon whole.
#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

namespace pelmar {

// A recipient piece still holds a line break after trimming: sent on, it could start a
// header line of its own.
class RecipientLineBreakError : public Error
{
public:
    RecipientLineBreakError()
        : Error(QStringLiteral("A recipient address contains a line break. Remove it and try again.")) {}
};

class RecipientListSplitter
{
public:
    RecipientListSplitter() = delete;

    // A comma or semicolon outside ASCII double quotes ends a piece; quotes toggle and stay
    // in the piece, typographic quotes do nothing, and an unbalanced quote keeps the rest
    // in one piece. Each piece is trimmed of horizontal white space and line breaks at
    // both ends, and empty pieces are dropped. Display names and angle brackets stay as
    // they are. Never fails.
    static QList<QString> split(const QString &text);

    // True when `text` holds a line-break character anywhere (CR, LF, VT, FF, NEL, or
    // the Unicode line and paragraph separators).
    static bool containsLineBreak(const QString &text);
    // The pieces of `text`, refusing any that holds a line break inside with
    // RecipientLineBreakError.
    static QList<QString> splitForSending(const QString &text);
};

} // namespace pelmar
