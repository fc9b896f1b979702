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

#include <algorithm>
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
    // The label holds no line break and no bracket, so no match starts at or before the
    // last one of them before the white space.
    qsizetype start = std::max(floor, p - 80);
    for (qsizetype i = p - 1; i >= start; --i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'(' || c == u')') {
            start = i + 1;
            break;
        }
    }
    return start;
}

// An embedded label: its place in the text and the address it links to.
struct Label
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString href;
};

// The text as the document holds it once inserted: "\r\n", "\r", "\n", U+2029 and the
// two frame marks each become one paragraph break, read back as "\n".
QString documentTextOf(const QString &plain)
{
    QString text;
    text.reserve(plain.size());
    const auto *chars = reinterpret_cast<const char16_t *>(plain.utf16());
    const qsizetype n = plain.size();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        if (c != u'\r' && c != u'\n' && c != QChar::ParagraphSeparator && c != 0xFDD0 && c != 0xFDD1)
            continue;
        text.append(QStringView(plain).sliced(copied, i - copied));
        text.append(u'\n');
        if (c == u'\r' && i + 1 < n && chars[i + 1] == u'\n')
            ++i;
        copied = i + 1;
    }
    if (copied == 0)
        return plain;
    text.append(QStringView(plain).sliced(copied));
    return text;
}

// The matches of one embedding pattern, in text order, not overlapping.
std::vector<QRegularExpressionMatch> embeddingMatches(QStringView view, const QRegularExpression &expression,
                                                      bool adjoining)
{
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
    return matches;
}

// Replaces every match whose address is a URL by its label, as editing the text from the
// last match to the first would: labels embedded before keep their place (or the part of
// them no match replaced), and the new labels join them.
QString embedLinks(const QString &text, const QString &pattern, bool adjoining, std::vector<Label> &labels)
{
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid() || !QStringView(text).isValidUtf16())
        return text;
    const QStringView view(text);

    struct Replacement
    {
        qsizetype start, end, shiftAfter; // shiftAfter: the length change of this and every earlier one
    };
    std::vector<Replacement> replacements;
    std::vector<Label> added;
    QString out;
    qsizetype copied = 0;
    qsizetype shift = 0;
    for (const QRegularExpressionMatch &m : embeddingMatches(view, expression, adjoining)) {
        const QString address = m.captured(2);
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        if (replacements.empty())
            out.reserve(text.size());
        const QStringView label = m.capturedView(1);
        out.append(view.sliced(copied, m.capturedStart() - copied));
        added.push_back(Label{out.size(), label.size(), address});
        out.append(label);
        copied = m.capturedEnd();
        shift += label.size() - m.capturedLength();
        replacements.push_back({m.capturedStart(), m.capturedEnd(), shift});
    }
    if (replacements.empty())
        return text;
    out.append(view.sliced(copied));

    // Where old position p (outside every replaced range) now is.
    auto moved = [&](qsizetype p) {
        const auto after = std::upper_bound(replacements.begin(), replacements.end(), p,
                                            [](qsizetype q, const Replacement &r) { return q < r.end; });
        return after == replacements.begin() ? p : p + std::prev(after)->shiftAfter;
    };
    std::vector<Label> kept;
    for (const Label &old : labels) {
        qsizetype piece = old.start;
        const qsizetype end = old.start + old.length;
        auto r = std::upper_bound(replacements.begin(), replacements.end(), old.start,
                                  [](qsizetype q, const Replacement &x) { return q < x.end; });
        for (; r != replacements.end() && r->start < end; ++r) {
            if (r->start > piece)
                kept.push_back(Label{moved(piece), r->start - piece, old.href});
            piece = std::max(piece, r->end);
        }
        if (piece < end)
            kept.push_back(Label{moved(piece), end - piece, old.href});
    }
    kept.insert(kept.end(), added.begin(), added.end());
    std::sort(kept.begin(), kept.end(), [](const Label &a, const Label &b) { return a.start < b.start; });
    labels = std::move(kept);
    return out;
}

} // namespace

std::unique_ptr<QTextDocument> MessageLinkifier::attributedString(const QString &plain, double fontSize)
{
    // The links are found on the text alone and the document is built once, in text order;
    // editing it link by link cost far more than building it.
    std::vector<Label> labels;
    QString text = documentTextOf(plain);
    text = embedLinks(text, uR"re(([^\s<>()[\]]+)<(https?://[^>\s]+)>)re"_s, true, labels);
    text = embedLinks(text, uR"re((?m)([^\n()]{2,80}?)\s*\((https?://[^)\s]+)\))re"_s, false, labels);
    const QList<DetectedLink> links = LinkDetector::links(text);

    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(paragraph);
    QTextCharFormat body;
    body.setFont(RichTextAttributes::systemFont(fontSize));
    body.setForeground(RichTextAttributes::textColor());
    cursor.setBlockCharFormat(body);
    QTextCharFormat label;
    label.setFont(RichTextAttributes::systemFont(fontSize));
    label.setForeground(RichTextAttributes::linkColor());
    label.setAnchor(true);

    // Every place where the formatting changes, in order.
    std::vector<qsizetype> cuts;
    cuts.reserve(2 * (labels.size() + size_t(links.size())) + 2);
    cuts.push_back(0);
    cuts.push_back(text.size());
    for (const Label &l : labels) {
        cuts.push_back(l.start);
        cuts.push_back(l.start + l.length);
    }
    for (const DetectedLink &link : links) {
        cuts.push_back(link.start);
        cuts.push_back(link.start + link.length);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // The text goes in whole in the body's format, as one edit, so the document settles
    // (and lays out) once; then each run that is not body text gets its final format.
    cursor.beginEditBlock();
    cursor.insertText(text, body);
    auto nextLabel = labels.cbegin();
    auto nextLink = links.cbegin();
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qsizetype from = cuts[i];
        const qsizetype to = cuts[i + 1];
        while (nextLabel != labels.cend() && nextLabel->start + nextLabel->length <= from)
            ++nextLabel;
        while (nextLink != links.cend() && nextLink->start + nextLink->length <= from)
            ++nextLink;
        const bool inLabel = nextLabel != labels.cend() && nextLabel->start <= from;
        const bool inLink = nextLink != links.cend() && nextLink->start <= from;
        if (!inLabel && !inLink)
            continue;
        QTextCharFormat format = body;
        if (inLabel) {
            format = label;
            format.setAnchorHref(nextLabel->href);
        }
        if (inLink)
            format.merge(RichTextAttributes::linkStyling(nextLink->url.toString(QUrl::FullyEncoded)));
        cursor.setPosition(int(from));
        cursor.setPosition(int(to), QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(true);
    return document;
}

} // namespace pelmar
