// Link detection for plain and rich text: one expression for the three kinds of address,
// each anchored at the start of its run so that no run of text is scanned twice.
#include "support/LinkDetector.h"

#include "support/Charset.h"

#include <QRegularExpression>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// Addresses end at space, angle brackets, double quotes and the document's own markers
// (U+2029 is space; U+FDD0/U+FDD1 frame a table or frame, U+FFFC stands for an object).
const QRegularExpression &linkExpression()
{
    static const QRegularExpression expression = [] {
        QRegularExpression re(
            uR"re((?i)(?<![\p{L}\p{N}_])((?:https?|ftp)://|mailto:)[^\s<>"\x{FDD0}\x{FDD1}\x{FFFC}]+|(?<![\p{L}\p{N}_.@-])(www\.)[^\s<>"\x{FDD0}\x{FDD1}\x{FFFC}]+|(?<![\p{L}\p{N}._%+-])[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}(?![\p{L}\p{N}-]))re"_s,
            QRegularExpression::UseUnicodePropertiesOption);
        re.optimize();
        return re;
    }();
    return expression;
}

// Sentence punctuation after an address belongs to the sentence; a closing bracket
// belongs to the address only when the address opened it.
qsizetype trimmedLength(QStringView link)
{
    static constexpr char16_t pairs[3][2] = {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}};
    qsizetype opened[3], closed[3];
    for (int k = 0; k < 3; ++k) {
        opened[k] = link.count(QChar(pairs[k][0]));
        closed[k] = link.count(QChar(pairs[k][1]));
    }
    qsizetype length = link.size();
    while (length > 0) {
        const QChar last = link[length - 1];
        bool drop = QStringView(u".,;:!?'").contains(last);
        for (int k = 0; k < 3 && !drop; ++k) {
            if (last == pairs[k][1] && closed[k] > opened[k]) {
                --closed[k];
                drop = true;
            }
        }
        if (!drop)
            break;
        --length;
    }
    return length;
}

bool hasHostCharacter(QStringView text)
{
    return !text.isEmpty() && text.front().isLetterOrNumber();
}

} // namespace

QList<DetectedLink> LinkDetector::links(QStringView input)
{
    // Same length as the input, so offsets carry over.
    const QString text = Charset::withoutLoneSurrogates(input.toString());
    QList<DetectedLink> found;
    QRegularExpressionMatchIterator it = linkExpression().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView scheme = m.capturedView(1);
        const bool isWWW = m.capturedLength(2) > 0;
        const qsizetype length = scheme.isEmpty() && !isWWW ? m.capturedLength() : trimmedLength(m.capturedView());
        const QStringView link = QStringView(text).sliced(m.capturedStart(), length);
        QUrl url;
        if (!scheme.isEmpty()) {
            const QStringView rest = link.sliced(std::min(link.size(), scheme.size()));
            if (!hasHostCharacter(rest))
                continue;
            url = QUrl(link.toString(), QUrl::TolerantMode);
            if (scheme.compare(u"mailto:", Qt::CaseInsensitive) == 0 ? !rest.contains(u'@') : url.host().isEmpty())
                continue;
        } else if (isWWW) {
            if (!hasHostCharacter(link.sliced(std::min<qsizetype>(link.size(), 4))))
                continue;
            url = QUrl(u"https://"_s + link.toString(), QUrl::TolerantMode);
        } else {
            url = QUrl(u"mailto:"_s + link.toString(), QUrl::TolerantMode);
        }
        if (!url.isValid())
            continue;
        found.append(DetectedLink{m.capturedStart(), length, url});
    }
    return found;
}

} // namespace pelmar
