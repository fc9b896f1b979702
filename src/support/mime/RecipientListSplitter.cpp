// Splits an address-list text as typed in a recipient field into one text per recipient,
// keeping a quoted display name that holds a comma or semicolon whole.
#include "support/mime/RecipientListSplitter.h"

namespace pelmar {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Spaces, tabs and the other Unicode space separators, and line breaks: a list pasted
// one address per line must not keep the breaks at the ends of its pieces.
bool isTrimmed(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space || isLineBreak(c);
}

void appendTrimmed(QList<QString> &pieces, const QString &piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isTrimmed(piece.at(start)))
        ++start;
    while (end > start && isTrimmed(piece.at(end - 1)))
        --end;
    if (end > start)
        pieces.append(piece.mid(start, end - start));
}

} // namespace

QList<QString> RecipientListSplitter::split(const QString &text)
{
    QList<QString> pieces;
    QString current;
    bool insideQuotes = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            insideQuotes = !insideQuotes;
            current.append(c);
        } else if (!insideQuotes && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            appendTrimmed(pieces, current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    appendTrimmed(pieces, current);
    return pieces;
}

bool RecipientListSplitter::containsLineBreak(const QString &text)
{
    for (const QChar c : text) {
        if (isLineBreak(c))
            return true;
    }
    return false;
}

QList<QString> RecipientListSplitter::splitForSending(const QString &text)
{
    const QList<QString> pieces = split(text);
    for (const QString &piece : pieces) {
        if (containsLineBreak(piece))
            throw RecipientLineBreakError();
    }
    return pieces;
}

} // namespace pelmar
