// The link detector in its first form, one regular expression over the whole text, kept as
// the reference the hand-written scanner is held to: same links, same places, same URLs.
#pragma once

#include "support/mime/Charset.h"
#include "support/html/LinkDetector.h"

#include <QRegularExpression>

namespace pelmar::test {

inline QList<DetectedLink> referenceLinks(QStringView input)
{
    using namespace Qt::StringLiterals;
    static const QRegularExpression expression(
        uR"re((?i)(?<![\p{L}\p{N}_])((?:https?|ftp)://|mailto:)[^\s<>"\x{FDD0}\x{FDD1}\x{FFFC}]+|(?<![\p{L}\p{N}_.@-])(www\.)[^\s<>"\x{FDD0}\x{FDD1}\x{FFFC}]+|(?<![\p{L}\p{N}._%+-])[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}(?![\p{L}\p{N}-]))re"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    auto trimmedLength = [](QStringView link) {
        static constexpr char16_t pairs[3][2] = {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}};
        qsizetype opened[3], closed[3];
        // Counted once and lowered as closers go: "Foo_(bar))." loses the dot and one bracket,
        // then stops at one of each.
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
    };
    auto hasHostCharacter = [](QStringView text) { return !text.isEmpty() && text.front().isLetterOrNumber(); };

    const QString text = Charset::withoutLoneSurrogates(input.toString());
    QList<DetectedLink> found;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView scheme = m.capturedView(1);
        const bool isWWW = m.capturedLength(2) > 0;
        const qsizetype length = scheme.isEmpty() && !isWWW ? m.capturedLength() : trimmedLength(m.capturedView());
        const QStringView link = QStringView(text).sliced(m.capturedStart(), length);
        QUrl url;
        if (!scheme.isEmpty()) {
            // Trimming can eat into the scheme: "mailto:," shrinks to "mailto", 6 units against 7,
            // and slicing at 7 would overrun.
            const QStringView rest = link.sliced(std::min(link.size(), scheme.size()));
            if (!hasHostCharacter(rest))
                continue;
            url = QUrl(link.toString(), QUrl::TolerantMode);
            // A mailto URL has no host, so an @ is required instead.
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

} // namespace pelmar::test
