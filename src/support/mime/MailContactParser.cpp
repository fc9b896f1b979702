// Address-list parsing into contacts: a fixed address expression found anywhere in the
// text, with the name taken from the text between the previous comma and the address.
#include "support/mime/MailContactParser.h"

#include "support/mime/Charset.h"
#include "support/mime/MailContentText.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace pelmar {

namespace {

const QRegularExpression &emailExpression()
{
    static const QRegularExpression expression = [] {
        QRegularExpression re(QStringLiteral(R"([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,})"),
                              QRegularExpression::CaseInsensitiveOption
                                  | QRegularExpression::UseUnicodePropertiesOption);
        re.optimize();
        return re;
    }();
    return expression;
}

bool isNameTrimCharacter(char16_t c)
{
    switch (c) {
    case u'<':
    case u'>':
    case u'(':
    case u')':
    case u'"':
    case u'\'':
        return true;
    default:
        return MailContentText::isWhitespaceOrNewline(c);
    }
}

// The bounds of `text[begin, end)` without the trim characters at either end.
std::pair<qsizetype, qsizetype> trimmedBounds(QStringView text, qsizetype begin, qsizetype end)
{
    while (begin < end && isNameTrimCharacter(text[begin].unicode()))
        ++begin;
    while (end > begin && isNameTrimCharacter(text[end - 1].unicode()))
        --end;
    return {begin, end};
}

QString trimmedName(QStringView text)
{
    const auto [begin, end] = trimmedBounds(text, 0, text.size());
    return text.sliced(begin, end - begin).toString();
}

// Without a comma, every earlier address belongs to the next one's name, so a hostile
// list of many space-separated addresses would otherwise cost quadratic memory. No real
// display name is longer than a header line may be (RFC 5322: 998 characters); a longer
// piece counts as no name.
constexpr qsizetype kLongestName = 998;

} // namespace

QString MailContactParser::cleanedName(const QString &name)
{
    return trimmedName(name);
}

QList<MailContact> MailContactParser::contacts(const QString &listText, const QString &accountID,
                                               const std::optional<QString> &fallbackName, Date date)
{
    QList<MailContact> result;
    const QRegularExpression &expression = emailExpression();
    if (!expression.isValid() || !listText.contains(u'@'))
        return result;
    // The expression engine finds nothing at all in a text holding an unpaired surrogate
    // (from a broken JSON escape, say), which would silently lose every address in it.
    // Replacing them one for one with U+FFFD keeps all positions.
    const QString text = Charset::withoutLoneSurrogates(listText);

    struct Found
    {
        qsizetype start;
        qsizetype length;
    };
    QList<Found> matches;
    auto iterator = expression.globalMatch(text);
    while (iterator.hasNext()) {
        const QRegularExpressionMatch match = iterator.next();
        matches.append({match.capturedStart(), match.capturedLength()});
    }

    std::optional<QString> fallback;
    if (matches.size() == 1 && fallbackName) {
        QString trimmedFallback = trimmedName(*fallbackName);
        if (!trimmedFallback.isEmpty())
            fallback = std::move(trimmedFallback);
    }

    // The last comma before each address is found in one forward sweep over the text,
    // and the leading trim of a piece is measured once for all the addresses sharing it.
    qsizetype pieceStart = 0;
    qsizetype trimmedPieceStart = -1;
    qsizetype scanned = 0;
    const QStringView all(text);
    for (const Found &found : matches) {
        for (; scanned < found.start; ++scanned) {
            if (all[scanned] == u',') {
                pieceStart = scanned + 1;
                trimmedPieceStart = -1;
            }
        }
        const QString address = all.sliced(found.start, found.length).toString().toLower();
        if (address.compare(accountID, Qt::CaseInsensitive) == 0)
            continue;

        QString name;
        if (fallback) {
            name = *fallback;
        } else {
            if (trimmedPieceStart < 0)
                trimmedPieceStart = trimmedBounds(all, pieceStart, found.start).first;
            const auto [begin, end] = trimmedBounds(all, std::min(trimmedPieceStart, found.start), found.start);
            if (end - begin <= kLongestName)
                name = all.sliced(begin, end - begin).toString();
        }
        if (name.isEmpty())
            name = address;
        result.append(MailContact{accountID, std::move(name), address, date});
    }
    return result;
}

} // namespace pelmar
