// Label-and-address embedding and link detection for the reader's plain-text view, on a
// QTextDocument. Matches are searched only where an address in brackets actually stands.
#include "support/html/MessageLinkifier.h"

#include "support/html/LinkDetector.h"
#include "support/richtext/RichTextAttributes.h"

#include <QHash>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// The engine's \s under Unicode properties (see EmailHTMLTransformer).
inline bool isExpressionSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128)
        return u == u' ' || (u >= 9 && u <= 13);
    return c.isSpace() || u == 0x180E;
}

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
    const auto *chars = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    while (from < n) {
        const qsizetype at = text.indexOf(QChar(opener), from);
        if (at < 0)
            return std::nullopt;
        qsizetype i = at + 1;
        if (!text.sliced(i).startsWith(u"http")) {
            from = at + 1;
            continue;
        }
        i += 4;
        if (i < n && text[i] == u's' && text.sliced(i + 1).startsWith(u"://"))
            ++i;
        if (!text.sliced(i).startsWith(u"://")) {
            from = at + 1;
            continue;
        }
        i += 3;
        const qsizetype addressStart = i;
        while (i < n && chars[i] != closer && !isExpressionSpace(QChar(chars[i])))
            ++i;
        if (i > addressStart && i < n && chars[i] == closer)
            return Bracketed{at, i + 1};
        from = std::max(i, at + 1);
    }
    return std::nullopt;
}

bool isAdjoiningLabelCharacter(QChar c)
{
    return !isExpressionSpace(c) && !QStringView(u"<>()[]").contains(c);
}

// One label-and-address pair: the label [start, labelEnd), the bracketed address after
// `open`, the whole pair ending before `end`.
struct Pair
{
    qsizetype start = 0;
    qsizetype labelEnd = 0;
    qsizetype open = 0;
    qsizetype end = 0;
};

// A word directly before "<address>": the run of label characters that ends at the bracket,
// not reaching back before `floor` (the end of the previous pair).
std::optional<Pair> adjoiningPair(QStringView text, const Bracketed &b, qsizetype floor)
{
    qsizetype start = b.open;
    while (start > floor && isAdjoiningLabelCharacter(text[start - 1]))
        --start;
    if (start == b.open)
        return std::nullopt;
    return Pair{start, b.open, b.open, b.end};
}

bool endsLabel(char16_t c) { return c == u'\n' || c == u'(' || c == u')'; }

// Where the character (code point) at i, which starts before `limit`, ends.
qsizetype characterEnd(QStringView text, qsizetype i, qsizetype limit)
{
    return i + (text[i].isHighSurrogate() && i + 1 < limit && text[i + 1].isLowSurrogate() ? 2 : 1);
}

// A label of 2 to 80 characters (code points) without line break or bracket, then optional
// white space, then "(address)". The label starts as early as it can and, from there, is
// as short as it can be: it ends where the white space before the bracket begins, or, when
// that leaves fewer than two characters, takes the white space into the label.
std::optional<Pair> spacedPair(QStringView text, const Bracketed &b, qsizetype floor)
{
    qsizetype p = b.open;
    while (p > floor && isExpressionSpace(text[p - 1]))
        --p;
    qsizetype start = p;
    int characters = 0;
    while (characters < 80 && start > floor && !endsLabel(text[start - 1].unicode())) {
        start -= (start >= floor + 2 && text[start - 1].isLowSurrogate() && text[start - 2].isHighSurrogate()) ? 2 : 1;
        ++characters;
    }
    if (characters >= 2)
        return Pair{start, p, b.open, b.end};
    // Two characters from `s`, all of them before the bracket; those at or after `p` are
    // white space, which a line break ends.
    for (qsizetype s = start; s < b.open;) {
        const qsizetype second = characterEnd(text, s, b.open);
        if (second >= b.open)
            break;
        const qsizetype labelEnd = characterEnd(text, second, b.open);
        if (labelEnd > b.open)
            break;
        if (!endsLabel(text[s].unicode()) && !endsLabel(text[second].unicode()))
            return Pair{s, labelEnd, b.open, b.end};
        s = second;
    }
    return std::nullopt;
}

// The pairs of one kind, in text order, not overlapping, as a search for the leftmost match
// of "label<address>" or "label (address)" from the end of the previous one finds them.
std::vector<Pair> embeddingPairs(QStringView view, bool adjoining)
{
    const char16_t opener = adjoining ? u'<' : u'(';
    const char16_t closer = adjoining ? u'>' : u')';
    std::vector<Pair> pairs;
    qsizetype matchedUpTo = 0;
    qsizetype from = 0;
    while (auto bracketed = nextBracketedAddress(view, from, opener, closer)) {
        const std::optional<Pair> pair = adjoining ? adjoiningPair(view, *bracketed, matchedUpTo)
                                                   : spacedPair(view, *bracketed, matchedUpTo);
        if (pair) {
            matchedUpTo = pair->end;
            from = matchedUpTo;
            pairs.push_back(*pair);
        } else {
            from = bracketed->open + 1;
        }
    }
    return pairs;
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
    // A "\n" stays as it is; only the other breaks change the text.
    const QStringView view(plain);
    if (!view.contains(u'\r') && !view.contains(QChar::ParagraphSeparator) && !view.contains(QChar(0xFDD0))
        && !view.contains(QChar(0xFDD1)))
        return plain;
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

// Replaces every match whose address is a URL by its label (in valid UTF-16), as editing
// the text from the last match to the first would: labels embedded before keep their place
// (or the part of them no match replaced), and the new labels join them. Each label is no
// longer than its match, so the text is rewritten in place, front to back.
void embedLinks(QString &text, bool adjoining, std::vector<Label> &labels)
{
    const std::vector<Pair> pairs = embeddingPairs(text, adjoining);
    if (pairs.empty())
        return;

    struct Replacement
    {
        qsizetype start, end, shiftAfter; // shiftAfter: the length change of this and every earlier one
    };
    std::vector<Replacement> replacements;
    std::vector<Label> added;
    added.reserve(pairs.size());
    // Mail repeats its addresses; each distinct one is parsed once, and the last few are
    // looked at before any hashing.
    QHash<QString, bool> linkable;
    struct Seen
    {
        QString href;
        bool linkable = false;
    };
    std::array<Seen, 8> recent;
    size_t recentNext = 0;
    char16_t *chars = nullptr; // the text, once it is to change
    qsizetype written = 0;
    qsizetype copied = 0;
    qsizetype shift = 0;
    for (const Pair &m : pairs) {
        // Everything from the pair's start on is still as it was.
        const QStringView addressText = QStringView(text).sliced(m.open + 1, m.end - m.open - 2);
        const Seen *seen = nullptr;
        for (const Seen &entry : recent) {
            if (!entry.href.isNull() && entry.href == addressText) {
                seen = &entry;
                break;
            }
        }
        if (!seen) {
            const QString address = addressText.toString();
            auto known = linkable.constFind(address);
            if (known == linkable.constEnd()) {
                const QUrl url(address, QUrl::StrictMode);
                known = linkable.insert(address, url.isValid() && !url.scheme().isEmpty());
            }
            Seen &slot = recent[recentNext++ % recent.size()];
            slot = Seen{address, *known};
            seen = &slot;
        }
        if (!seen->linkable)
            continue;
        if (!chars) {
            chars = reinterpret_cast<char16_t *>(text.data());
            written = copied = pairs.front().start; // nothing before the first pair moves
        }
        std::memmove(chars + written, chars + copied, size_t(m.start - copied) * sizeof(char16_t));
        written += m.start - copied;
        const qsizetype labelLength = m.labelEnd - m.start;
        added.push_back(Label{written, labelLength, seen->href});
        std::memmove(chars + written, chars + m.start, size_t(labelLength) * sizeof(char16_t));
        written += labelLength;
        copied = m.end;
        shift += labelLength - (m.end - m.start);
        replacements.push_back({m.start, m.end, shift});
    }
    if (replacements.empty())
        return;
    std::memmove(chars + written, chars + copied, size_t(text.size() - copied) * sizeof(char16_t));
    text.truncate(written + text.size() - copied);

    // The old labels, both lists in text order: where old position p (outside every
    // replaced range) now is, and which pieces of each old label no match replaced.
    std::vector<Label> kept;
    kept.reserve(labels.size());
    auto r = replacements.cbegin();
    for (const Label &old : labels) {
        qsizetype piece = old.start;
        const qsizetype end = old.start + old.length;
        while (r != replacements.cend() && r->end <= old.start)
            ++r;
        const qsizetype shiftBefore = r == replacements.cbegin() ? 0 : std::prev(r)->shiftAfter;
        qsizetype pieceShift = shiftBefore;
        auto x = r;
        for (; x != replacements.cend() && x->start < end; ++x) {
            if (x->start > piece)
                kept.push_back(Label{piece + pieceShift, x->start - piece, old.href});
            piece = std::max(piece, x->end);
            pieceShift = x->shiftAfter;
        }
        if (piece < end)
            kept.push_back(Label{piece + pieceShift, end - piece, old.href});
    }
    // Both lists are in text order and never share a place.
    labels.clear();
    labels.reserve(kept.size() + added.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
               std::back_inserter(labels), [](const Label &a, const Label &b) { return a.start < b.start; });
}

} // namespace

std::unique_ptr<QTextDocument> MessageLinkifier::attributedString(const QString &plain, double fontSize)
{
    // The links are found on the text alone and the document is built once, in text order;
    // editing it link by link cost far more than building it.
    std::vector<Label> labels;
    QString text = documentTextOf(plain);
    // Text that is not valid UTF-16 is linked but gets no labels.
    if (QStringView(text).isValidUtf16()) {
        embedLinks(text, true, labels);
        embedLinks(text, false, labels);
    }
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
    // Labels and links each come in text order without overlap, so their edges are
    // already sorted: merging them is enough.
    std::vector<qsizetype> labelCuts;
    labelCuts.reserve(2 * labels.size() + 1);
    labelCuts.push_back(0);
    for (const Label &l : labels) {
        labelCuts.push_back(l.start);
        labelCuts.push_back(l.start + l.length);
    }
    std::vector<qsizetype> linkCuts;
    linkCuts.reserve(2 * size_t(links.size()) + 1);
    for (const DetectedLink &link : links) {
        linkCuts.push_back(link.start);
        linkCuts.push_back(link.start + link.length);
    }
    linkCuts.push_back(text.size());
    std::vector<qsizetype> cuts(labelCuts.size() + linkCuts.size());
    std::merge(labelCuts.begin(), labelCuts.end(), linkCuts.begin(), linkCuts.end(), cuts.begin());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // Each distinct format is made once and reused: building a format per run (and the link
    // text of its address) cost more than applying it, and a format object the document has
    // already seen is matched to its stored copy faster.
    struct FormatKey
    {
        const QString *labelHref = nullptr; // none outside labels
        const QUrl *link = nullptr;         // none outside detected links
        QStringView linkText;               // the text the link was made of
        bool operator==(const FormatKey &other) const
        {
            return (labelHref == other.labelHref || (labelHref && other.labelHref && *labelHref == *other.labelHref))
                && linkText == other.linkText
                && (link == other.link || (link && other.link && *link == *other.link));
        }
    };
    // A link's text stands for its URL here: hashing the text is far cheaper than hashing
    // every part of the URL, and equal keys still compare their URLs.
    struct FormatKeyHash
    {
        size_t operator()(const FormatKey &key) const
        {
            return qHashMulti(0, key.labelHref ? qHash(*key.labelHref) : 0, key.link ? qHash(key.linkText) : 0);
        }
    };
    std::unordered_map<FormatKey, QTextCharFormat, FormatKeyHash> formats;
    // Mail uses a few formats over and over; the last ones used are looked at first.
    std::array<std::pair<FormatKey, const QTextCharFormat *>, 8> recent{};
    size_t recentNext = 0;
    auto formatFor = [&](const Label *inLabel, const DetectedLink *inLink) -> const QTextCharFormat & {
        const FormatKey key{inLabel ? &inLabel->href : nullptr, inLink ? &inLink->url : nullptr,
                            inLink ? QStringView(text).sliced(inLink->start, inLink->length) : QStringView()};
        for (const auto &[seen, format] : recent) {
            if (format && seen == key)
                return *format;
        }
        auto found = formats.find(key);
        if (found == formats.end()) {
            QTextCharFormat format = body;
            if (inLabel) {
                format = label;
                format.setAnchorHref(inLabel->href);
            }
            if (inLink)
                format.merge(RichTextAttributes::linkStyling(inLink->url.toString(QUrl::FullyEncoded)));
            // Comparing with a separate copy makes both compute and keep their hash.
            QTextCharFormat copy = format;
            copy.clearProperty(QTextFormat::UserProperty);
            (void)(copy == format);
            found = formats.emplace(key, std::move(format)).first;
        }
        recent[recentNext++ % recent.size()] = {key, &found->second};
        return found->second;
    };

    // The text goes in as one edit, so the document settles (and lays out) once: in the
    // body's format, a few lines at a time, each piece just ahead of the runs that are not
    // body text, which then get their final format (runs that meet with the same format
    // taken together). Formatting right behind the insertion keeps the document's piece
    // table warm; inserting it whole first cost a sixth more, one insertion per run more still.
    cursor.beginEditBlock();
    qsizetype inserted = 0;
    const auto insertThrough = [&](qsizetype needed) {
        if (inserted >= needed)
            return;
        qsizetype end = std::max(needed, inserted + 2048);
        const qsizetype lineEnd = end < text.size() ? text.indexOf(u'\n', end) : -1;
        end = lineEnd < 0 ? text.size() : lineEnd + 1;
        cursor.setPosition(int(inserted));
        cursor.insertText(text.sliced(inserted, end - inserted), body);
        inserted = end;
    };
    auto nextLabel = labels.cbegin();
    auto nextLink = links.cbegin();
    const QTextCharFormat *pending = nullptr;
    qsizetype pendingFrom = 0;
    qsizetype pendingTo = 0;
    auto flush = [&] {
        if (!pending)
            return;
        insertThrough(pendingTo);
        cursor.setPosition(int(pendingFrom));
        cursor.setPosition(int(pendingTo), QTextCursor::KeepAnchor);
        cursor.setCharFormat(*pending);
        pending = nullptr;
    };
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qsizetype from = cuts[i];
        const qsizetype to = cuts[i + 1];
        while (nextLabel != labels.cend() && nextLabel->start + nextLabel->length <= from)
            ++nextLabel;
        while (nextLink != links.cend() && nextLink->start + nextLink->length <= from)
            ++nextLink;
        const bool inLabel = nextLabel != labels.cend() && nextLabel->start <= from;
        const bool inLink = nextLink != links.cend() && nextLink->start <= from;
        if (!inLabel && !inLink) {
            flush();
            continue;
        }
        const QTextCharFormat &format = formatFor(inLabel ? &*nextLabel : nullptr, inLink ? &*nextLink : nullptr);
        if (pending && pendingTo == from && (pending == &format || *pending == format)) {
            pendingTo = to;
            continue;
        }
        flush();
        pending = &format;
        pendingFrom = from;
        pendingTo = to;
    }
    flush();
    insertThrough(text.size());
    cursor.endEditBlock();
    document->setUndoRedoEnabled(true);
    return document;
}

} // namespace pelmar
