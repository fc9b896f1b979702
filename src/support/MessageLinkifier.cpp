// Label-and-address embedding and link detection for the reader's plain-text view, on a
// QTextDocument. Matches are searched only where an address in brackets actually stands.
#include "support/MessageLinkifier.h"

#include "support/LinkDetector.h"
#include "support/RichTextAttributes.h"

#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <optional>
#include <vector>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// The engine's \s under Unicode properties (see EmailHTMLTransformer).
bool isExpressionSpace(QChar c) { return c.isSpace() || c.unicode() == 0x180E; }

struct Bracketed
{
    qsizetype open = 0; // the opening bracket
    qsizetype end = 0;  // just after the closing bracket
};

// The next opening bracket followed by an http or https address without space and the
// closing bracket. A run that ends in space or at the end of the text without the closing
// bracket holds no such address at any of its brackets, so the search resumes after it:
// the whole text is looked at once.
std::optional<Bracketed> nextBracketedAddress(QStringView text, qsizetype from, char16_t opener, char16_t closer)
{
    const char16_t needle[] = {opener, u'h', u't', u't', u'p'};
    const QStringView start(needle, 5);
    while (from < text.size()) {
        const qsizetype at = text.indexOf(start, from);
        if (at < 0)
            return std::nullopt;
        qsizetype i = at + 5;
        if (i < text.size() && text[i] == u's' && text.sliced(i + 1).startsWith(u"://"))
            ++i;
        if (!text.sliced(i).startsWith(u"://")) {
            from = at + 1;
            continue;
        }
        i += 3;
        const qsizetype addressStart = i;
        while (i < text.size() && text[i] != closer && !isExpressionSpace(text[i]))
            ++i;
        if (i > addressStart && i < text.size() && text[i] == closer)
            return Bracketed{at, i + 1};
        from = std::max(i, at + 1);
    }
    return std::nullopt;
}

bool isAdjoiningLabelCharacter(QChar c)
{
    return !isExpressionSpace(c) && !QStringView(u"<>()[]").contains(c);
}

// Where the leftmost match ending at `b` can start, at the earliest.
qsizetype earliestLabelStart(QStringView text, const Bracketed &b, qsizetype floor, bool adjoining)
{
    qsizetype p = b.open;
    if (adjoining) {
        while (p > floor && isAdjoiningLabelCharacter(text[p - 1]))
            --p;
        return p;
    }
    while (p > floor && isExpressionSpace(text[p - 1]))
        --p;
    return std::max(floor, p - 80);
}

} // namespace

std::unique_ptr<QTextDocument> MessageLinkifier::attributedString(const QString &plain, double fontSize)
{
    auto text = std::make_unique<QTextDocument>();
    QTextCursor cursor(text.get());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(paragraph);
    QTextCharFormat body;
    body.setFont(RichTextAttributes::systemFont(fontSize));
    body.setForeground(RichTextAttributes::textColor());
    cursor.setBlockCharFormat(body);
    cursor.insertText(plain, body);

    embedLinks(*text, uR"re(([^\s<>()[\]]+)<(https?://[^>\s]+)>)re"_s, 1, 2, fontSize, LabelForm::adjoining);
    embedLinks(*text, uR"re((?m)([^\n()]{2,80}?)\s*\((https?://[^)\s]+)\))re"_s, 1, 2, fontSize, LabelForm::spaced);

    for (const DetectedLink &link : LinkDetector::links(RichTextAttributes::documentText(*text)))
        RichTextAttributes::applyLinkStyling(*text, link.start, link.length, link.url.toString(QUrl::FullyEncoded));
    return text;
}

void MessageLinkifier::embedLinks(QTextDocument &text, const QString &pattern, int labelGroup, int urlGroup,
                                  double fontSize, LabelForm form)
{
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid())
        return;
    const QString plain = RichTextAttributes::documentText(text);
    if (!QStringView(plain).isValidUtf16())
        return;
    const QStringView view(plain);
    const bool adjoining = form == LabelForm::adjoining;
    const char16_t opener = adjoining ? u'<' : u'(';
    const char16_t closer = adjoining ? u'>' : u')';

    std::vector<QRegularExpressionMatch> matches;
    qsizetype matchedUpTo = 0;
    qsizetype from = 0;
    while (auto bracketed = nextBracketedAddress(view, from, opener, closer)) {
        const qsizetype earliest = earliestLabelStart(view, *bracketed, matchedUpTo, adjoining);
        // Cut after this address so that nothing beyond it is searched from here.
        QRegularExpressionMatch m = expression.match(view.first(bracketed->end), earliest,
                                                     QRegularExpression::NormalMatch,
                                                     QRegularExpression::DontCheckSubjectStringMatchOption);
        if (m.hasMatch()) {
            matchedUpTo = m.capturedEnd();
            from = matchedUpTo;
            matches.push_back(std::move(m));
        } else {
            from = bracketed->open + 1;
        }
    }

    QTextCharFormat label;
    label.setFont(RichTextAttributes::systemFont(fontSize));
    label.setForeground(RichTextAttributes::linkColor());
    QTextCursor cursor(&text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const QString address = it->captured(urlGroup);
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        QTextCharFormat format = label;
        format.setAnchor(true);
        format.setAnchorHref(address);
        cursor.setPosition(int(it->capturedStart()));
        cursor.setPosition(int(it->capturedEnd()), QTextCursor::KeepAnchor);
        cursor.insertText(it->captured(labelGroup), format);
    }
}

} // namespace pelmar
