// The HTML body transformer: the eleven fixed expressions, driven so that a hostile body
// costs time in proportion to its length, the inline-source pass and the text-node linker.
#include "support/html/EmailHTMLTransformer.h"

#include "platform/LargeBuffer.h"
#include "support/mime/Charset.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <initializer_list>
#include <array>
#include <optional>
#include <vector>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// The engine stopped (backtracking or stack limit) without deciding whether there is a
// match. It must never be taken for "no match": a removal pass would then let the rest
// of the body through unexamined.
struct ExpressionFailure
{};

QRegularExpression compiled(const QString &pattern)
{
    // The patterns are written for ICU, whose \s, \w and \b are Unicode-aware.
    QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

// ---- The eleven expressions ---------------------------------------------------------

const QRegularExpression &urlExpression()
{
    static const QRegularExpression e = compiled(uR"re((?i)\b(?:https?://|www\.)[^\s<>]+)re"_s);
    return e;
}

const QRegularExpression &dangerousElementExpression()
{
    static const QRegularExpression e = compiled(
        uR"re((?is)<\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\b[^>]*>.*?<\s*/\s*\1\s*>|<\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\b[^>]*/?\s*>)re"_s);
    return e;
}

// remoteResourceExpression,
//   (?is)\s(?:src|background)\s*=\s*(?:\"(?:https?:)?//[^\"]*\"|'(?:https?:)?//[^']*'|(?:https?:)?//[^\s>]+)
// is decided by forEachRemoteResource() below at the only places it can start.

// remoteSourceSetExpression,
//   (?is)\ssrcset\s*=\s*(?:\"[^\"]*(?:https?:)?//[^\"]*\"|'[^']*(?:https?:)?//[^']*'|[^\s>]*(?:https?:)?//[^\s>]+)
// is searched by forEachRemoteSourceSet() below, which decides it the way the engine
// would without the engine's backtracking over long values.

// Every <link>, not only stylesheets: preload, prefetch, preconnect, icon and the rest
// each make the engine fetch something, and a message body needs none of them.
const QRegularExpression &remoteStylesheetExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)<\s*link\b[^>]*>)re"_s);
    return e;
}

const QRegularExpression &refreshMetaExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)<\s*meta\b[^>]*\bhttp-equiv\s*=\s*([\"']?)refresh\1[^>]*>)re"_s);
    return e;
}

const QRegularExpression &remoteCSSURLExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)url\(\s*([\"']?)(?:https?:)?//.*?\1\s*\))re"_s);
    return e;
}

const QRegularExpression &eventHandlerExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)\s+on[a-z]+\s*=\s*(?:\"[^\"]*\"|'[^']*'|[^\s>]+))re"_s);
    return e;
}

const QRegularExpression &unsafeLinkExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)(\bhref\s*=\s*)([\"']?)\s*(?:javascript|data|file):.*?\2(?=\s|>))re"_s);
    return e;
}

const QRegularExpression &protocolRelativeResourceExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)(\s(?:src|background|srcset)\s*=\s*(?:\"|')?)//)re"_s);
    return e;
}

const QRegularExpression &protocolRelativeCSSExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)(url\(\s*(?:\"|')?)//)re"_s);
    return e;
}

// ---- Leading parts of four expressions -----------------------------------------------
//
// The lazy ".*?" of three expressions and the backtracking "[^\"]*" of the srcset
// expression make a plain left-to-right search quadratic on hostile bodies: every lone
// "<input>", every unterminated javascript: link and every url(' without its closing
// quote scans to the end of the text, and a long srcset value backtracks until the engine
// gives up. Each of these expressions is therefore tried only at the places where its
// leading part matches, and only when what it needs further on exists at all.

const QRegularExpression &dangerousElementStart()
{
    static const QRegularExpression e = compiled(
        uR"re((?is)<\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\b)re"_s);
    return e;
}

const QRegularExpression &dangerousElementClosing()
{
    static const QRegularExpression e = compiled(
        uR"re((?is)<\s*/\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\s*>)re"_s);
    return e;
}

const QRegularExpression &remoteCSSURLStart()
{
    static const QRegularExpression e = compiled(uR"re((?is)url\(\s*([\"']?)(?:https?:)?//)re"_s);
    return e;
}

const QRegularExpression &unsafeLinkStart()
{
    static const QRegularExpression e = compiled(uR"re((?is)\bhref\s*=\s*([\"']?)\s*(?:javascript|data|file):)re"_s);
    return e;
}

constexpr std::array<QStringView, 12> kDangerousElementNames{
    u"script", u"iframe", u"frame", u"frameset", u"object", u"embed",
    u"form",   u"input",  u"button", u"textarea", u"select", u"base"};

// The engine's \s under Unicode properties: Qt's notion of space plus U+180E (the tests
// hold the two together over the whole BMP). The bounds computed by hand below rely on it.
bool isExpressionSpace(QChar c) { return c.isSpace() || c.unicode() == 0x180E; }

bool isSpaceOrTagEnd(QChar c) { return c == u'>' || isExpressionSpace(c); }

// Every text searched here had its lone surrogates made U+FFFD first (as they would be
// on the way to the web view anyway), so the engine is spared its
// check of the whole subject on every call (which alone made a search with many matches
// quadratic). Offsets passed in always fall on character boundaries.
QRegularExpressionMatch checkedMatch(const QRegularExpression &expression, QStringView subject, qsizetype from,
                                     bool anchored = false)
{
    QRegularExpression::MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
    if (anchored)
        options |= QRegularExpression::AnchorAtOffsetMatchOption;
    QRegularExpressionMatch match = expression.match(subject, from, QRegularExpression::NormalMatch, options);
    if (!match.isValid())
        throw ExpressionFailure{};
    return match;
}

// One match: its range, and the engine's match when an expression made it (templates
// read its groups).
struct Found
{
    qsizetype start = 0;
    qsizetype end = 0;
    QRegularExpressionMatch match;
};

// `visit(Found)` returns whether to go on. Matches come in text order and never overlap.
template <class Visit>
void forEachPlainMatch(const QRegularExpression &expression, QStringView text, Visit &&visit)
{
    qsizetype from = 0;
    while (from <= text.size()) {
        QRegularExpressionMatch m = checkedMatch(expression, text, from);
        if (!m.hasMatch())
            return;
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        if (!visit(Found{start, end, std::move(m)}))
            return;
        if (end > start)
            from = end;
        else
            from = end + (end + 1 < text.size() && text[end].isHighSurrogate() && text[end + 1].isLowSurrogate() ? 2 : 1);
    }
}

// ---- Searching from the "=" of an attribute --------------------------------------------
//
// Four expressions match an attribute name followed by "=": a search led by "\s" or "\b"
// makes the engine try nearly every position of the text. Each "=" of the text (found by
// a fast character search) instead points back to the one place where a match using it
// could start; the expression is tried there alone. Candidates come in text order, so the
// first one that matches is the leftmost match.

// Whether `c` is the ASCII lower-case letter `lower` under the engine's caseless matching:
// either ASCII case, plus the two characters outside ASCII that fold to "s" and "k".
bool caselessIs(QChar c, char16_t lower)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u | 0x20) == lower;
    return (lower == u's' && u == 0x017F) || (lower == u'k' && u == 0x212A);
}

bool isCaselessLetter(QChar c)
{
    const char16_t u = c.unicode();
    return ((u | 0x20) >= u'a' && (u | 0x20) <= u'z') || u == 0x017F || u == 0x212A;
}

// Whether text[end - word.size(), end) is `word` (ASCII lower-case) under caseless matching.
bool endsWithCaseless(QStringView text, qsizetype end, QStringView word)
{
    if (end < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (!caselessIs(text[end - word.size() + i], word[i].unicode()))
            return false;
    }
    return true;
}

// Where white space directly before `equals` begins, not going before `from`.
qsizetype beforeSpaces(QStringView text, qsizetype equals, qsizetype from)
{
    qsizetype k = equals;
    while (k > from && isExpressionSpace(text[k - 1]))
        --k;
    return k;
}

qsizetype afterSpaces(QStringView text, qsizetype at)
{
    while (at < text.size() && isExpressionSpace(text[at]))
        ++at;
    return at;
}

// "\s(?:word|...)\s*=": one white-space character, then one of the words.
qsizetype spacedWordCandidate(QStringView text, qsizetype equals, qsizetype from, std::initializer_list<QStringView> words)
{
    const qsizetype k = beforeSpaces(text, equals, from);
    for (const QStringView word : words) {
        const qsizetype start = k - word.size() - 1;
        if (start >= from && endsWithCaseless(text, k, word) && isExpressionSpace(text[start]))
            return start;
    }
    return -1;
}

qsizetype remoteResourceCandidate(QStringView text, qsizetype equals, qsizetype from)
{
    return spacedWordCandidate(text, equals, from, {u"src", u"background"});
}

qsizetype sourceSetCandidate(QStringView text, qsizetype equals, qsizetype from)
{
    return spacedWordCandidate(text, equals, from, {u"srcset"});
}

// "\s+on[a-z]+\s*=": the match starts where the white space before "on" starts.
qsizetype eventHandlerCandidate(QStringView text, qsizetype equals, qsizetype from)
{
    const qsizetype k = beforeSpaces(text, equals, from);
    qsizetype a = k;
    while (a > from && isCaselessLetter(text[a - 1]))
        --a;
    if (k - a < 3 || a <= from || !isExpressionSpace(text[a - 1]) || !caselessIs(text[a], u'o')
        || !caselessIs(text[a + 1], u'n'))
        return -1;
    qsizetype start = a - 1;
    while (start > from && isExpressionSpace(text[start - 1]))
        --start;
    return start;
}

// Whether `word` (ASCII lower-case) stands at `at` under caseless matching.
bool startsWithCaseless(QStringView text, qsizetype at, QStringView word)
{
    return at + word.size() <= text.size() && endsWithCaseless(text, at + word.size(), word);
}

// "\bhref\s*=\s*([\"']?)\s*(?:javascript|data|file):": what follows "=" is checked here,
// so that the engine, which decides the word boundary before "href", is asked only about
// links that are unsafe.
qsizetype hrefCandidate(QStringView text, qsizetype equals, qsizetype from)
{
    const qsizetype k = beforeSpaces(text, equals, from);
    const qsizetype start = k - 4;
    if (start < from || !endsWithCaseless(text, k, u"href"))
        return -1;
    qsizetype value = afterSpaces(text, equals + 1);
    if (value < text.size() && (text[value] == u'"' || text[value] == u'\''))
        value = afterSpaces(text, value + 1);
    for (const QStringView scheme : {QStringView(u"javascript:"), QStringView(u"data:"), QStringView(u"file:")}) {
        if (startsWithCaseless(text, value, scheme))
            return start;
    }
    return -1;
}

// "url\(": the match starts three characters before the parenthesis.
qsizetype cssURLCandidate(QStringView text, qsizetype paren, qsizetype from)
{
    const qsizetype start = paren - 3;
    return start >= from && endsWithCaseless(text, paren, u"url") ? start : -1;
}

// The leftmost match of `expression` at or after `from`, given where a match using each
// `pivot` character could start.
template <class Candidate>
QRegularExpressionMatch nextMatchAtPivot(const QRegularExpression &expression, QStringView text, qsizetype from,
                                         char16_t pivot, Candidate &&candidate)
{
    for (qsizetype at = text.indexOf(QChar(pivot), from); at >= 0; at = text.indexOf(QChar(pivot), at + 1)) {
        const qsizetype start = candidate(text, at, from);
        if (start < 0)
            continue;
        QRegularExpressionMatch m = checkedMatch(expression, text, start, true);
        if (m.hasMatch())
            return m;
    }
    return QRegularExpressionMatch();
}

template <class Candidate>
QRegularExpressionMatch nextMatchBeforeEquals(const QRegularExpression &expression, QStringView text, qsizetype from,
                                              Candidate &&candidate)
{
    return nextMatchAtPivot(expression, text, from, u'=', candidate);
}

// Where "(?:https?:)?//" (any case) starting at `at` ends, or -1. The optional scheme and
// the slashes cannot both begin at one place, so no other way of matching exists.
qsizetype afterRemotePrefix(QStringView text, qsizetype at)
{
    qsizetype p = at;
    if (p + 4 <= text.size() && caselessIs(text[p], u'h') && caselessIs(text[p + 1], u't')
        && caselessIs(text[p + 2], u't') && caselessIs(text[p + 3], u'p')) {
        p += 4;
        if (p + 1 < text.size() && caselessIs(text[p], u's') && text[p + 1] == u':')
            p += 2;
        else if (p < text.size() && text[p] == u':')
            p += 1;
        else
            return -1;
    }
    if (p + 1 < text.size() && text[p] == u'/' && text[p + 1] == u'/')
        return p + 2;
    return -1;
}

// remoteResourceExpression decided by hand at each place it can start (see
// remoteResourceCandidate): after "=" and optional space, a quoted value that begins with
// the remote prefix, through its closing quote; or an unquoted run that begins with it and
// has at least one character after it, through the end of the run.
template <class Visit>
void forEachRemoteResource(QStringView text, Visit &&visit)
{
    qsizetype from = 0;
    for (qsizetype equals = text.indexOf(u'=', 0); equals >= 0;) {
        const qsizetype start = remoteResourceCandidate(text, equals, from);
        qsizetype end = -1;
        if (start >= 0) {
            const qsizetype value = afterSpaces(text, equals + 1);
            if (value < text.size() && (text[value] == u'"' || text[value] == u'\'')) {
                const qsizetype rest = afterRemotePrefix(text, value + 1);
                const qsizetype close = rest >= 0 ? text.indexOf(text[value], rest) : -1;
                if (close >= 0)
                    end = close + 1;
            } else {
                const qsizetype rest = afterRemotePrefix(text, value);
                if (rest >= 0 && rest < text.size() && !isSpaceOrTagEnd(text[rest])) {
                    end = rest + 1;
                    while (end < text.size() && !isSpaceOrTagEnd(text[end]))
                        ++end;
                }
            }
        }
        if (end < 0) {
            equals = text.indexOf(u'=', equals + 1);
            continue;
        }
        if (!visit(Found{start, end, QRegularExpressionMatch()}))
            return;
        from = end;
        equals = text.indexOf(u'=', end);
    }
}

template <class Candidate, class Visit>
void forEachMatchBeforeEquals(const QRegularExpression &expression, QStringView text, Candidate &&candidate,
                              Visit &&visit)
{
    qsizetype from = 0;
    for (;;) {
        QRegularExpressionMatch m = nextMatchBeforeEquals(expression, text, from, candidate);
        if (!m.hasMatch())
            return;
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        if (!visit(Found{start, end, std::move(m)}))
            return;
        from = end;
    }
}

// A match of the paired alternative runs from the opening tag to the first closing tag
// of the same element after it; without one, the lone tag through its first ">".
template <class Visit>
void forEachDangerousElement(QStringView text, Visit &&visit)
{
    std::array<qsizetype, kDangerousElementNames.size()> lastClosingEnd{};
    lastClosingEnd.fill(-1);
    auto nameIndex = [](QStringView name) -> qsizetype {
        for (size_t i = 0; i < kDangerousElementNames.size(); ++i) {
            if (name.compare(kDangerousElementNames[i], Qt::CaseInsensitive) == 0)
                return qsizetype(i);
        }
        return -1;
    };
    forEachPlainMatch(dangerousElementClosing(), text, [&](const Found &f) {
        const qsizetype index = nameIndex(f.match.capturedView(1));
        if (index >= 0)
            lastClosingEnd[size_t(index)] = f.end;
        return true;
    });

    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = checkedMatch(dangerousElementStart(), text, from);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype tagEnd = text.indexOf(u'>', start.capturedEnd());
        if (tagEnd < 0)
            return; // no ">" left for this or any later tag
        const qsizetype index = nameIndex(start.capturedView(1));
        // Without a closing tag after this one the paired alternative must fail, so its
        // lazy scan is kept within the tag.
        const bool closingFollows = index < 0 || lastClosingEnd[size_t(index)] > tagEnd + 1;
        const QStringView subject = closingFollows ? text : text.first(tagEnd + 1);
        QRegularExpressionMatch m = checkedMatch(dangerousElementExpression(), subject, p, true);
        if (!m.hasMatch()) {
            from = p + 1;
            continue;
        }
        const qsizetype end = m.capturedEnd();
        if (!visit(Found{p, end, std::move(m)}))
            return;
        from = end;
    }
}

// The lazy scan of a url( with a quote ends at that quote followed by optional space and
// ")"; without a quote at the first ")".
template <class Visit>
void forEachRemoteCSSURL(QStringView text, Visit &&visit)
{
    // The last quote of each kind that optional space and ")" follow, found from the end.
    auto lastClosingQuote = [&](char16_t quote) {
        for (qsizetype at = text.lastIndexOf(quote); at >= 0; at = at > 0 ? text.lastIndexOf(quote, at - 1) : -1) {
            qsizetype j = at + 1;
            while (j < text.size() && isExpressionSpace(text[j]))
                ++j;
            if (j < text.size() && text[j] == u')')
                return at;
        }
        return qsizetype(-1);
    };
    std::optional<qsizetype> lastDouble, lastSingle, lastParen;

    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = nextMatchAtPivot(remoteCSSURLStart(), text, from, u'(', cssURLCandidate);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype scanFrom = start.capturedEnd();
        const QStringView quote = start.capturedView(1);
        if (quote == u"\"" && !lastDouble)
            lastDouble = lastClosingQuote(u'"');
        if (quote == u"'" && !lastSingle)
            lastSingle = lastClosingQuote(u'\'');
        if (quote.isEmpty() && !lastParen)
            lastParen = text.lastIndexOf(u')');
        const qsizetype lastTerminator = quote == u"\"" ? *lastDouble : quote == u"'" ? *lastSingle : *lastParen;
        if (lastTerminator < scanFrom) {
            from = p + 1;
            continue;
        }
        QRegularExpressionMatch m = checkedMatch(remoteCSSURLExpression(), text, p, true);
        if (!m.hasMatch()) {
            from = p + 1;
            continue;
        }
        const qsizetype end = m.capturedEnd();
        if (!visit(Found{p, end, std::move(m)}))
            return;
        from = end;
    }
}

// The lazy scan of an unsafe href ends at its quote followed by space or ">", or, for an
// unquoted value, at the first space or ">".
template <class Visit>
void forEachUnsafeLink(QStringView text, Visit &&visit)
{
    // The last place each kind of value can end, found from the end of the text once a
    // link needs it.
    std::optional<qsizetype> lastDouble, lastSingle, lastBreak;
    auto lastQuoteBeforeBreak = [&](char16_t quote) {
        for (qsizetype at = text.lastIndexOf(QChar(quote)); at >= 0;
             at = at > 0 ? text.lastIndexOf(QChar(quote), at - 1) : -1) {
            if (at + 1 < text.size() && isSpaceOrTagEnd(text[at + 1]))
                return at;
        }
        return qsizetype(-1);
    };
    auto lastTerminatorOf = [&](QStringView quote) {
        std::optional<qsizetype> &last = quote == u"\"" ? lastDouble : quote == u"'" ? lastSingle : lastBreak;
        if (!last) {
            if (quote == u"\"" || quote == u"'") {
                last = lastQuoteBeforeBreak(quote[0].unicode());
            } else {
                qsizetype at = text.size() - 1;
                while (at >= 0 && !isSpaceOrTagEnd(text[at]))
                    --at;
                last = at;
            }
        }
        return *last;
    };

    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = nextMatchBeforeEquals(unsafeLinkStart(), text, from, hrefCandidate);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype scanFrom = start.capturedEnd();
        if (lastTerminatorOf(start.capturedView(1)) < scanFrom) {
            from = p + 1;
            continue;
        }
        QRegularExpressionMatch m = checkedMatch(unsafeLinkExpression(), text, p, true);
        if (!m.hasMatch()) {
            from = p + 1;
            continue;
        }
        const qsizetype end = m.capturedEnd();
        if (!visit(Found{p, end, std::move(m)}))
            return;
        from = end;
    }
}

// remoteSourceSetExpression decided at each place its leading part matches, by its
// three alternatives in order:
//   "[^"]*(?:https?:)?//[^"]*"  a double-quoted value holding "//", through its closing quote;
//   '[^']*(?:https?:)?//[^']*'  the same with single quotes;
//   [^\s>]*(?:https?:)?//[^\s>]+  a run without space or ">" holding "//" with something
//                                 after it, through the end of the run.
// The engine's own backtracking over a long value costs time per "//" and ends in its
// resource limit well before 10 MB, which would leave the value in place. The tests hold
// this search to the expression itself on every shape it distinguishes.
template <class Visit>
void forEachRemoteSourceSet(QStringView text, Visit &&visit)
{
    qsizetype from = 0;
    for (qsizetype equals = text.indexOf(u'=', 0); equals >= 0;) {
        const qsizetype p = sourceSetCandidate(text, equals, from);
        const qsizetype valueStart = afterSpaces(text, equals + 1);
        qsizetype end = -1;
        if (p >= 0 && valueStart < text.size()) {
            const QChar first = text[valueStart];
            if (first == u'"' || first == u'\'') {
                const qsizetype close = text.indexOf(first, valueStart + 1);
                if (close > valueStart && text.sliced(valueStart + 1, close - valueStart - 1).contains(u"//"))
                    end = close + 1;
            }
            if (end < 0) {
                qsizetype runEnd = valueStart;
                while (runEnd < text.size() && !isSpaceOrTagEnd(text[runEnd]))
                    ++runEnd;
                // Some "//" with at least one character after it, anywhere in the run.
                const QStringView run = text.sliced(valueStart, runEnd - valueStart);
                if (run.size() >= 3 && run.lastIndexOf(u"//", run.size() - 3) >= 0)
                    end = runEnd;
            }
        }
        if (end < 0) {
            equals = text.indexOf(u'=', equals + 1);
            continue;
        }
        if (!visit(Found{p, end, {}}))
            return;
        from = end;
        equals = text.indexOf(u'=', end);
    }
}

enum class Pass {
    dangerousElement,
    remoteResource,
    remoteSourceSet,
    remoteStylesheet,
    refreshMeta,
    remoteCSSURL,
    eventHandler,
    unsafeLink,
    protocolRelativeResource,
    protocolRelativeCSS,
};

template <class Visit>
void forEachMatch(Pass pass, QStringView text, Visit &&visit)
{
    switch (pass) {
    case Pass::dangerousElement:
        return forEachDangerousElement(text, visit);
    case Pass::remoteResource:
        return forEachRemoteResource(text, visit);
    case Pass::remoteSourceSet:
        return forEachRemoteSourceSet(text, visit);
    case Pass::remoteStylesheet:
        return forEachPlainMatch(remoteStylesheetExpression(), text, visit);
    case Pass::refreshMeta:
        return forEachPlainMatch(refreshMetaExpression(), text, visit);
    case Pass::remoteCSSURL:
        return forEachRemoteCSSURL(text, visit);
    case Pass::eventHandler:
        return forEachMatchBeforeEquals(eventHandlerExpression(), text, eventHandlerCandidate, visit);
    case Pass::unsafeLink:
        return forEachUnsafeLink(text, visit);
    case Pass::protocolRelativeResource:
        return forEachPlainMatch(protocolRelativeResourceExpression(), text, visit);
    case Pass::protocolRelativeCSS:
        return forEachPlainMatch(protocolRelativeCSSExpression(), text, visit);
    }
}

bool containsMatch(Pass pass, QStringView text)
{
    bool found = false;
    forEachMatch(pass, text, [&](const Found &) {
        found = true;
        return false;
    });
    return found;
}

// The body passes from step to step between two buffers, and the last step writes the
// linked text, usually a tenth longer, into the one that is free. Room for it from the
// start keeps a body of many megabytes from being made or grown again at the end.
qsizetype withRoomForLinks(qsizetype characters)
{
    return characters + characters / 4;
}

// "$n" stands for group n; every other character is taken as it is.
void appendExpanded(QString &out, QStringView templ, const QRegularExpressionMatch &match)
{
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (templ[i] == u'$' && i + 1 < templ.size() && templ[i + 1].isDigit()) {
            out += match.capturedView(templ[i + 1].digitValue());
            ++i;
        } else {
            out += templ[i];
        }
    }
}

// Built front to back in one pass, which gives the same text as applying the matches
// from the last to the first. The result is built in `scratch` and swapped into `text`,
// so the passes of one rendering reuse two buffers instead of allocating a fresh copy of
// the body each.
void replaceMatches(Pass pass, QString &text, QString &scratch, QStringView templ)
{
    const QStringView view(text);
    qsizetype copied = 0;
    bool any = false;
    forEachMatch(pass, view, [&](const Found &f) {
        if (!any) {
            reserveLargeString(scratch, withRoomForLinks(text.size()));
            any = true;
        }
        scratch.append(view.sliced(copied, f.start - copied));
        if (!templ.isEmpty())
            appendExpanded(scratch, templ, f.match);
        copied = f.end;
        return true;
    });
    if (!any)
        return;
    scratch.append(view.sliced(copied));
    text.swap(scratch);
}

// ---- Character references inside tags --------------------------------------------------
//
// The engine decodes character references in attribute values before it reads them, so
// http-equiv="&#114;efresh" is a refresh and src="&#104;ttps://…" a remote load. The
// passes compare what the engine will see: inside every tag, references to characters
// that carry no markup meaning (letters, digits and URL punctuation) are decoded first.
// Quotes, "<", ">", "&", "=" and white space stay encoded, so no tag changes shape.

bool isInertInTag(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return true;
    switch (c) {
    case U':': case U'/': case U'.': case U'-': case U'_': case U'?': case U'#': case U'@': case U'%':
    case U'+': case U',': case U';': case U'!': case U'~': case U'*': case U'(': case U')': case U'[':
    case U']': case U'$':
        return true;
    default:
        return false;
    }
}

std::optional<char32_t> namedInertCharacter(QStringView name)
{
    static const std::array<std::pair<QStringView, char32_t>, 17> table{{
        {u"colon", U':'}, {u"sol", U'/'}, {u"period", U'.'}, {u"lowbar", U'_'}, {u"quest", U'?'},
        {u"num", U'#'}, {u"commat", U'@'}, {u"percnt", U'%'}, {u"plus", U'+'}, {u"comma", U','},
        {u"semi", U';'}, {u"excl", U'!'}, {u"ast", U'*'}, {u"lpar", U'('}, {u"rpar", U')'},
        {u"lsqb", U'['}, {u"dollar", U'$'},
    }};
    for (const auto &[entry, c] : table) {
        if (entry == name)
            return c;
    }
    return std::nullopt;
}

// The reference starting at `at` ("&" included): its character when it is inert in a tag,
// and where it ends. Numeric references may lack their ";", as the engine allows.
std::optional<std::pair<char32_t, qsizetype>> inertReference(QStringView text, qsizetype at, qsizetype end)
{
    qsizetype i = at + 1;
    if (i < end && text[i] == u'#') {
        ++i;
        const bool hex = i < end && (text[i] == u'x' || text[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digitsStart = i;
        quint32 value = 0;
        while (i < end) {
            const char16_t c = text[i].unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                break;
            if (value < 0x110000)
                value = value * (hex ? 16 : 10) + quint32(digit);
            ++i;
        }
        if (i == digitsStart || !isInertInTag(char32_t(value)))
            return std::nullopt;
        if (i < end && text[i] == u';')
            ++i;
        return std::pair{char32_t(value), i};
    }
    const qsizetype nameStart = i;
    while (i < end && i - nameStart <= 8 && text[i].isLetter() && text[i].unicode() < 0x80)
        ++i;
    if (i >= end || text[i] != u';')
        return std::nullopt;
    const std::optional<char32_t> c = namedInertCharacter(text.sliced(nameStart, i - nameStart));
    if (!c)
        return std::nullopt;
    return std::pair{*c, i + 1};
}

void decodeReferencesInTags(QString &text, QString &scratch)
{
    const QStringView view(text);
    qsizetype copied = 0;
    bool any = false;
    // The first "&" not yet looked at. Searched for again only once a tag lies past it: a
    // search from every tag would cross the whole rest of a body that has few "&" or none.
    qsizetype open = view.indexOf(u'<');
    qsizetype amp = open >= 0 ? view.indexOf(u'&', open + 1) : -1;
    for (; open >= 0 && amp >= 0; open = view.indexOf(u'<', open + 1)) {
        qsizetype close = view.indexOf(u'>', open + 1);
        if (close < 0)
            close = view.size();
        if (amp <= open)
            amp = view.indexOf(u'&', open + 1);
        for (; amp >= 0 && amp < close; amp = view.indexOf(u'&', amp + 1)) {
            const auto reference = inertReference(view, amp, close);
            if (!reference)
                continue;
            if (!any) {
                reserveLargeString(scratch, withRoomForLinks(text.size()));
                any = true;
            }
            scratch.append(view.sliced(copied, amp - copied));
            scratch.append(QChar(char16_t(reference->first)));
            copied = reference->second;
            amp = reference->second - 1;
        }
        open = close;
        if (close >= view.size())
            break;
    }
    if (!any)
        return;
    scratch.append(view.sliced(copied));
    text.swap(scratch);
}

void sanitizeInPlace(QString &text, QString &scratch, bool allowsRemoteImages)
{
    decodeReferencesInTags(text, scratch);
    for (const Pass pass : {Pass::dangerousElement, Pass::remoteStylesheet, Pass::refreshMeta, Pass::eventHandler})
        replaceMatches(pass, text, scratch, {});
    if (!allowsRemoteImages) {
        for (const Pass pass : {Pass::remoteResource, Pass::remoteSourceSet, Pass::remoteCSSURL})
            replaceMatches(pass, text, scratch, {});
    }
    replaceMatches(Pass::unsafeLink, text, scratch, u"$1$2#$2");
}

// Shown when the engine could not finish a removal pass: the body as text, nothing of it
// active.
QString neutralized(const QString &html)
{
    return u"<pre style=\"white-space: pre-wrap\">"_s + html.toHtmlEscaped() + u"</pre>"_s;
}

// Characters next to which a reference stands whole: the ends of attribute values,
// url() arguments and srcset entries.
bool isReferenceDelimiter(QChar c)
{
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'`':
    case u'<':
    case u'>':
    case u'(':
    case u')':
    case u'=':
    case u',':
    case u'\\':
        return true;
    default:
        return c.isSpace();
    }
}

// A quote written as a character reference, as in style="background:url(&quot;cid:x&quot;)".
constexpr std::array<QStringView, 6> kQuoteReferences{u"&quot;", u"&#34;", u"&#x22;", u"&#39;", u"&#x27;", u"&apos;"};

bool standsWholeBefore(QStringView text, qsizetype at)
{
    if (at == 0 || isReferenceDelimiter(text[at - 1]))
        return true;
    const QStringView before = text.first(at);
    return std::any_of(kQuoteReferences.begin(), kQuoteReferences.end(),
                       [&](QStringView quote) { return before.endsWith(quote, Qt::CaseInsensitive); });
}

bool standsWholeAfter(QStringView text, qsizetype after)
{
    if (after == text.size() || isReferenceDelimiter(text[after]))
        return true;
    const QStringView rest = text.sliced(after);
    return std::any_of(kQuoteReferences.begin(), kQuoteReferences.end(),
                       [&](QStringView quote) { return rest.startsWith(quote, Qt::CaseInsensitive); });
}

bool isMediaSubtypeCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
        || u == u'+' || u == u'-';
}

bool isImageMediaType(QStringView type)
{
    static constexpr QStringView prefix = u"image/";
    if (type.size() <= prefix.size() || !type.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    const QStringView subtype = type.sliced(prefix.size());
    return std::all_of(subtype.begin(), subtype.end(), isMediaSubtypeCharacter);
}

// Only what inlineImageSource() makes may be written into the body.
bool isInlineImageSourceValue(QStringView value)
{
    static constexpr QStringView scheme = u"data:";
    static constexpr QStringView marker = u";base64,";
    if (!value.startsWith(scheme))
        return false;
    const qsizetype markerAt = value.indexOf(marker);
    if (markerAt < 0 || !isImageMediaType(value.sliced(scheme.size(), markerAt - scheme.size())))
        return false;
    const QStringView data = value.sliced(markerAt + marker.size());
    return std::all_of(data.begin(), data.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+'
            || u == u'/' || u == u'=';
    });
}

// Whether `c` can equal `k` under Qt's case-insensitive comparison, for an ASCII `k`
// other than a letter that a character outside ASCII folds to ("k", "s"): both ASCII
// cases of a letter, the character itself otherwise.
bool asciiCaselessEquals(char16_t c, char16_t k)
{
    const bool letter = (k | 0x20) >= u'a' && (k | 0x20) <= u'z';
    return letter ? c < 0x80 && (c | 0x20) == (k | 0x20) : c == k;
}

bool hasOnlyAsciiFolds(char16_t k)
{
    return k < 0x80 && (k | 0x20) != u'k' && (k | 0x20) != u's';
}

// text.indexOf(key, from, Qt::CaseInsensitive), with the first two characters of the key
// compared by a plain scan when that decides them alike.
qsizetype indexOfCaseless(QStringView text, QStringView key, qsizetype from)
{
    if (key.size() < 2 || !hasOnlyAsciiFolds(key[0].unicode()) || !hasOnlyAsciiFolds(key[1].unicode()))
        return text.indexOf(key, from, Qt::CaseInsensitive);
    const char16_t k0 = key[0].unicode(), k1 = key[1].unicode();
    const char16_t *chars = text.utf16();
    const qsizetype last = text.size() - key.size();
    for (qsizetype at = std::max<qsizetype>(from, 0); at <= last; ++at) {
        if (asciiCaselessEquals(chars[at], k0) && asciiCaselessEquals(chars[at + 1], k1)
            && text.sliced(at).startsWith(key, Qt::CaseInsensitive))
            return at;
    }
    return -1;
}

QString replacingInlineSources(const QString &html, const QHash<QString, QString> &sources)
{
    struct Replacement
    {
        qsizetype start;
        qsizetype length;
        const QString *value;
    };
    std::vector<Replacement> found;
    const QStringView text(html);
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString &key = it.key();
        if (key.isEmpty() || !isInlineImageSourceValue(it.value()))
            continue;
        for (qsizetype at = indexOfCaseless(text, key, 0); at >= 0; at = indexOfCaseless(text, key, at + 1)) {
            const qsizetype after = at + key.size();
            if (standsWholeBefore(text, at) && standsWholeAfter(text, after))
                found.push_back({at, key.size(), &it.value()});
        }
    }
    if (found.empty())
        return html;
    // Where two references start at one place the longer wins; overlaps are skipped, so
    // every replacement stands on text of the original body, never on an inserted source.
    std::sort(found.begin(), found.end(), [](const Replacement &a, const Replacement &b) {
        return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    // Sized first: a body of many megabytes is then made once, never grown.
    qsizetype size = html.size();
    qsizetype covered = 0;
    for (Replacement &r : found) {
        if (r.start < covered) {
            r.value = nullptr;
            continue;
        }
        size += r.value->size() - r.length;
        covered = r.start + r.length;
    }
    QString out;
    reserveLargeString(out, withRoomForLinks(size));
    qsizetype copied = 0;
    for (const Replacement &r : found) {
        if (!r.value)
            continue;
        out += text.sliced(copied, r.start - copied);
        out += *r.value;
        copied = r.start + r.length;
    }
    out += text.sliced(copied);
    return out;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Percent escapes decoded as UTF-8; an invalid escape or byte sequence leaves the text
// as it was.
QString removingPercentEncoding(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const QStringView view(text);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view[i] != u'%')
            continue;
        if (i + 2 >= view.size())
            return text;
        const int high = hexValue(view[i + 1].unicode());
        const int low = hexValue(view[i + 2].unicode());
        if (high < 0 || low < 0)
            return text;
        bytes += view.sliced(copied, i - copied).toUtf8();
        bytes += char(high * 16 + low);
        i += 2;
        copied = i + 1;
    }
    bytes += view.sliced(copied).toUtf8();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return text;
    return decoded;
}

QString trimmedOf(const QString &text, QStringView characters)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The address expression needs "://" or "www." (any case): most text between tags holds
// neither and is taken as it is, without asking the engine.
bool mayHoldAddress(QStringView run)
{
    if (run.contains(u"://"))
        return true;
    // "w" and "." have no case partners outside ASCII.
    for (qsizetype at = run.indexOf(u'.', 3); at >= 0; at = run.indexOf(u'.', at + 1)) {
        if ((run[at - 1].unicode() | 0x20) == u'w' && (run[at - 2].unicode() | 0x20) == u'w'
            && (run[at - 3].unicode() | 0x20) == u'w')
            return true;
    }
    return false;
}

// Whether `tag` begins with `prefix` (ASCII lower-case) once lower-cased. No character
// outside ASCII lower-cases to a letter of the prefixes asked for, so ASCII case alone decides.
bool headIs(QStringView tag, QLatin1StringView prefix)
{
    if (tag.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t c = tag[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 0x20);
        if (c != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}

// An address found in text, to be written as a link over text[start, start + length).
struct Link
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool addsScheme = false;
    qsizetype quotes = 0;
};

constexpr QStringView kLinkOpening = u"<a href=\"";
constexpr QStringView kLinkScheme = u"https://";
constexpr QStringView kLinkMiddle = u"\" target=\"_blank\" rel=\"noopener noreferrer\">";
constexpr QStringView kLinkClosing = u"</a>";
constexpr QStringView kQuoteEntity = u"&quot;";

// The addresses in `run`, which starts at `offset` of the text, appended to `links`.
// False (and none of them kept) when the engine could not finish: the run is then left
// as it is.
bool findLinks(QStringView run, qsizetype offset, std::vector<Link> &links)
{
    static constexpr QStringView trailing = u".,;:!?)]}";
    const size_t mark = links.size();
    try {
        forEachPlainMatch(urlExpression(), run, [&](const Found &f) {
            qsizetype length = f.end - f.start;
            while (length > 0 && trailing.contains(run[f.start + length - 1]))
                --length;
            if (length == 0)
                return true;
            const QStringView shown = run.sliced(f.start, length);
            // Only "w" and "W" lower-case to "w".
            const bool addsScheme = shown.size() >= 4 && (shown[0].unicode() | 0x20) == u'w'
                && (shown[1].unicode() | 0x20) == u'w' && (shown[2].unicode() | 0x20) == u'w' && shown[3] == u'.';
            links.push_back({offset + f.start, length, addsScheme, shown.count(u'"')});
            return true;
        });
    } catch (const ExpressionFailure &) {
        links.resize(mark);
        return false;
    }
    return true;
}

qsizetype linkedSize(QStringView text, const std::vector<Link> &links)
{
    qsizetype size = text.size();
    for (const Link &link : links) {
        size += kLinkOpening.size() + (link.addsScheme ? kLinkScheme.size() : 0) + link.length
            + link.quotes * (kQuoteEntity.size() - 1) + kLinkMiddle.size() + kLinkClosing.size();
    }
    return size;
}

// `text` with each link written in place of its address: the address, quotes escaped, as
// the target, then as the visible text.
void appendLinked(QString &out, QStringView text, const std::vector<Link> &links)
{
    qsizetype copied = 0;
    for (const Link &link : links) {
        const QStringView shown = text.sliced(link.start, link.length);
        out += text.sliced(copied, link.start - copied);
        out += kLinkOpening;
        if (link.addsScheme)
            out += kLinkScheme;
        if (link.quotes == 0) {
            out += shown;
        } else {
            for (const QChar c : shown) {
                if (c == u'"')
                    out += kQuoteEntity;
                else
                    out += c;
            }
        }
        out += kLinkMiddle;
        out += shown;
        out += kLinkClosing;
        copied = link.start + link.length;
    }
    out += text.sliced(copied);
}

} // namespace

QString EmailHTMLTransformer::render(const QString &input, const QHash<QString, QString> &inlineImageSources,
                                     bool allowsRemoteImages)
{
    const QString html = Charset::withoutLoneSurrogates(input);
    QString text = replacingInlineSources(html, inlineImageSources);
    QString scratch;
    try {
        sanitizeInPlace(text, scratch, allowsRemoteImages);
    } catch (const ExpressionFailure &) {
        return neutralized(html);
    }
    if (allowsRemoteImages) {
        const QString sanitized = text;
        try {
            replaceMatches(Pass::protocolRelativeResource, text, scratch, u"$1https://");
            replaceMatches(Pass::protocolRelativeCSS, text, scratch, u"$1https://");
        } catch (const ExpressionFailure &) {
            text = sanitized;
            // Remote loads are allowed here; an address left protocol-relative is harmless.
        }
    }
    QString rendered = linkifyTextNodes(text, scratch);
    // The working buffer that did not become the result serves the next rendering.
    keepLargeString(std::move(text));
    keepLargeString(std::move(scratch));
    return rendered;
}

QString EmailHTMLTransformer::sanitize(const QString &html, bool allowsRemoteImages)
{
    QString text = html;
    QString scratch;
    sanitizeInPlace(text, scratch, allowsRemoteImages);
    return text;
}

bool EmailHTMLTransformer::containsRemoteContent(const QString &input)
{
    QString html = Charset::withoutLoneSurrogates(input);
    QString scratch;
    decodeReferencesInTags(html, scratch);
    try {
        return containsMatch(Pass::remoteResource, html) || containsMatch(Pass::remoteSourceSet, html)
            || containsMatch(Pass::remoteCSSURL, html);
    } catch (const ExpressionFailure &) {
        // Undecided counts as remote: the reader then keeps remote images behind the
        // user's choice.
        return true;
    }
}

QStringList EmailHTMLTransformer::inlineImageReferences(const std::optional<QString> &contentID,
                                                        const std::optional<QString> &contentLocation)
{
    QStringList references;
    auto add = [&](const QString &reference) {
        if (!references.contains(reference))
            references.append(reference);
    };
    if (contentID) {
        const QString trimmed = contentID->trimmed();
        if (!trimmed.isEmpty())
            add(u"cid:"_s + trimmed);
        QString bare = trimmedOf(trimmed, u"<>");
        if (bare.size() >= 4 && bare.first(4).toLower() == u"cid:")
            bare = bare.sliced(4);
        bare = removingPercentEncoding(bare);
        if (!bare.isEmpty())
            add(u"cid:"_s + bare);
    }
    if (contentLocation) {
        const QString trimmed = contentLocation->trimmed();
        if (!trimmed.isEmpty())
            add(trimmed);
    }
    return references;
}

std::optional<QString> EmailHTMLTransformer::inlineImageSource(const QString &mimeType, const QByteArray &data)
{
    if (!isImageMediaType(mimeType))
        return std::nullopt;
    return u"data:"_s + mimeType + u";base64,"_s + QString::fromLatin1(data.toBase64());
}

QString EmailHTMLTransformer::linkifyTextNodes(const QString &html, QString &spare)
{
    // The links are found first and the text written once, into a buffer of its final size.
    const QStringView text(html);
    std::vector<Link> links;
    int openAnchors = 0;
    int openRawElements = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'<') {
            qsizetype next = text.indexOf(u'<', i);
            if (next < 0)
                next = text.size();
            const QStringView run = text.sliced(i, next - i);
            if (openAnchors == 0 && openRawElements == 0 && mayHoldAddress(run))
                findLinks(run, i, links);
            i = next;
            continue;
        }
        const qsizetype close = text.indexOf(u'>', i);
        if (close < 0)
            break;
        const QStringView tag = text.sliced(i, close + 1 - i);
        if (headIs(tag, "<a "_L1) || (tag.size() == 3 && headIs(tag, "<a>"_L1)))
            ++openAnchors;
        else if (headIs(tag, "</a"_L1))
            openAnchors = std::max(0, openAnchors - 1);
        else if (headIs(tag, "<script"_L1) || headIs(tag, "<style"_L1))
            ++openRawElements;
        else if (headIs(tag, "</script"_L1) || headIs(tag, "</style"_L1))
            openRawElements = std::max(0, openRawElements - 1);
        i = close + 1;
    }
    if (links.empty())
        return html;
    reserveLargeString(spare, linkedSize(text, links));
    appendLinked(spare, text, links);
    return std::move(spare);
}

QString EmailHTMLTransformer::linkify(QStringView text)
{
    std::vector<Link> links;
    if (!findLinks(text, 0, links))
        return text.toString();
    QString out;
    out.reserve(linkedSize(text, links));
    appendLinked(out, text, links);
    return out;
}

} // namespace pelmar
