// The HTML body transformer: the eleven fixed expressions, driven so that a hostile body
// costs time in proportion to its length, the inline-source pass and the text-node linker.
#include "support/EmailHTMLTransformer.h"

#include "support/Charset.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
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

const QRegularExpression &remoteResourceExpression()
{
    static const QRegularExpression e = compiled(
        uR"re((?is)\s(?:src|background)\s*=\s*(?:\"(?:https?:)?//[^\"]*\"|'(?:https?:)?//[^']*'|(?:https?:)?//[^\s>]+))re"_s);
    return e;
}

// remoteSourceSetExpression,
//   (?is)\ssrcset\s*=\s*(?:\"[^\"]*(?:https?:)?//[^\"]*\"|'[^']*(?:https?:)?//[^']*'|[^\s>]*(?:https?:)?//[^\s>]+)
// is searched by forEachRemoteSourceSet() below, which decides it the way the engine
// would without the engine's backtracking over long values.

const QRegularExpression &remoteStylesheetExpression()
{
    static const QRegularExpression e = compiled(uR"re((?is)<\s*link\b[^>]*\brel\s*=\s*([\"']?)stylesheet\1[^>]*>)re"_s);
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

const QRegularExpression &remoteSourceSetStart()
{
    static const QRegularExpression e = compiled(uR"re((?is)\ssrcset\s*=\s*)re"_s);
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
    qsizetype lastDouble = -1, lastSingle = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'"' && c != u'\'')
            continue;
        qsizetype j = i + 1;
        while (j < text.size() && isExpressionSpace(text[j]))
            ++j;
        if (j < text.size() && text[j] == u')')
            (c == u'"' ? lastDouble : lastSingle) = i;
    }
    const qsizetype lastParen = text.lastIndexOf(u')');

    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = checkedMatch(remoteCSSURLStart(), text, from);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype scanFrom = start.capturedEnd();
        const QStringView quote = start.capturedView(1);
        const qsizetype lastTerminator = quote == u"\"" ? lastDouble : quote == u"'" ? lastSingle : lastParen;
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
    qsizetype lastDouble = -1, lastSingle = -1, lastBreak = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isSpaceOrTagEnd(c))
            lastBreak = i;
        else if ((c == u'"' || c == u'\'') && i + 1 < text.size() && isSpaceOrTagEnd(text[i + 1]))
            (c == u'"' ? lastDouble : lastSingle) = i;
    }

    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = checkedMatch(unsafeLinkStart(), text, from);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype scanFrom = start.capturedEnd();
        const QStringView quote = start.capturedView(1);
        const qsizetype lastTerminator = quote == u"\"" ? lastDouble : quote == u"'" ? lastSingle : lastBreak;
        if (lastTerminator < scanFrom) {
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
    const qsizetype lastDouble = text.lastIndexOf(u'"');
    const qsizetype lastSingle = text.lastIndexOf(u'\'');
    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch start = checkedMatch(remoteSourceSetStart(), text, from);
        if (!start.hasMatch())
            return;
        const qsizetype p = start.capturedStart();
        const qsizetype valueStart = start.capturedEnd();
        qsizetype end = -1;
        if (valueStart < text.size()) {
            const QChar first = text[valueStart];
            if ((first == u'"' && lastDouble > valueStart) || (first == u'\'' && lastSingle > valueStart)) {
                const qsizetype close = text.indexOf(first, valueStart + 1);
                if (text.sliced(valueStart + 1, close - valueStart - 1).contains(u"//"))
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
            from = p + 1;
            continue;
        }
        if (!visit(Found{p, end, {}}))
            return;
        from = end;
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
        return forEachPlainMatch(remoteResourceExpression(), text, visit);
    case Pass::remoteSourceSet:
        return forEachRemoteSourceSet(text, visit);
    case Pass::remoteStylesheet:
        return forEachPlainMatch(remoteStylesheetExpression(), text, visit);
    case Pass::refreshMeta:
        return forEachPlainMatch(refreshMetaExpression(), text, visit);
    case Pass::remoteCSSURL:
        return forEachRemoteCSSURL(text, visit);
    case Pass::eventHandler:
        return forEachPlainMatch(eventHandlerExpression(), text, visit);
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
// from the last to the first.
QString replacingMatches(Pass pass, const QString &text, QStringView templ)
{
    QString out;
    qsizetype copied = 0;
    bool any = false;
    forEachMatch(pass, text, [&](const Found &f) {
        if (!any) {
            out.reserve(text.size());
            any = true;
        }
        out += QStringView(text).sliced(copied, f.start - copied);
        if (!templ.isEmpty())
            appendExpanded(out, templ, f.match);
        copied = f.end;
        return true;
    });
    if (!any)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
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
        for (qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(key, at + 1, Qt::CaseInsensitive)) {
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
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0;
    for (const Replacement &r : found) {
        if (r.start < copied)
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

// The text of `tag` lower-cased as a whole string would be, for its first few characters.
QString lowerCasedHead(QStringView tag)
{
    return tag.first(std::min<qsizetype>(tag.size(), 9)).toString().toLower();
}

} // namespace

QString EmailHTMLTransformer::render(const QString &input, const QHash<QString, QString> &inlineImageSources,
                                     bool allowsRemoteImages)
{
    const QString html = Charset::withoutLoneSurrogates(input);
    QString text = replacingInlineSources(html, inlineImageSources);
    try {
        text = sanitize(text, allowsRemoteImages);
    } catch (const ExpressionFailure &) {
        return neutralized(html);
    }
    if (allowsRemoteImages) {
        try {
            QString upgraded = replacingMatches(Pass::protocolRelativeResource, text, u"$1https://");
            text = replacingMatches(Pass::protocolRelativeCSS, upgraded, u"$1https://");
        } catch (const ExpressionFailure &) {
            // Remote loads are allowed here; an address left protocol-relative is harmless.
        }
    }
    return linkifyTextNodes(text);
}

QString EmailHTMLTransformer::sanitize(const QString &html, bool allowsRemoteImages)
{
    QString text = html;
    for (const Pass pass : {Pass::dangerousElement, Pass::remoteStylesheet, Pass::refreshMeta, Pass::eventHandler})
        text = replacingMatches(pass, text, {});
    if (!allowsRemoteImages) {
        for (const Pass pass : {Pass::remoteResource, Pass::remoteSourceSet, Pass::remoteCSSURL})
            text = replacingMatches(pass, text, {});
    }
    return replacingMatches(Pass::unsafeLink, text, u"$1$2#$2");
}

bool EmailHTMLTransformer::containsRemoteContent(const QString &input)
{
    const QString html = Charset::withoutLoneSurrogates(input);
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

QString EmailHTMLTransformer::linkifyTextNodes(const QString &html)
{
    const QStringView text(html);
    QString out;
    out.reserve(html.size() + html.size() / 8);
    int openAnchors = 0;
    int openRawElements = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'<') {
            qsizetype next = text.indexOf(u'<', i);
            if (next < 0)
                next = text.size();
            const QStringView run = text.sliced(i, next - i);
            if (openAnchors == 0 && openRawElements == 0)
                out += linkify(run);
            else
                out += run;
            i = next;
            continue;
        }
        const qsizetype close = text.indexOf(u'>', i);
        if (close < 0) {
            out += text.sliced(i);
            break;
        }
        const QStringView tag = text.sliced(i, close + 1 - i);
        const QString head = lowerCasedHead(tag);
        if (head.startsWith(u"<a ") || (tag.size() <= 3 && head == u"<a>"))
            ++openAnchors;
        else if (head.startsWith(u"</a"))
            openAnchors = std::max(0, openAnchors - 1);
        else if (head.startsWith(u"<script") || head.startsWith(u"<style"))
            ++openRawElements;
        else if (head.startsWith(u"</script") || head.startsWith(u"</style"))
            openRawElements = std::max(0, openRawElements - 1);
        out += tag;
        i = close + 1;
    }
    return out;
}

QString EmailHTMLTransformer::linkify(QStringView text)
{
    static constexpr QStringView trailing = u".,;:!?)]}";
    QString out;
    qsizetype copied = 0;
    try {
        forEachPlainMatch(urlExpression(), text, [&](const Found &f) {
            qsizetype length = f.end - f.start;
            while (length > 0 && trailing.contains(text[f.start + length - 1]))
                --length;
            if (length == 0)
                return true;
            const QStringView shown = text.sliced(f.start, length);
            QString target = shown.toString();
            if (shown.first(std::min<qsizetype>(4, shown.size())).toString().toLower() == u"www.")
                target.prepend(u"https://"_s);
            target.replace(u'"', u"&quot;"_s);
            out += text.sliced(copied, f.start - copied);
            out += u"<a href=\""_s + target + u"\" target=\"_blank\" rel=\"noopener noreferrer\">"_s;
            out += shown;
            out += u"</a>"_s;
            copied = f.start + length;
            return true;
        });
    } catch (const ExpressionFailure &) {
        return text.toString();
    }
    out += text.sliced(copied);
    return out;
}

} // namespace pelmar
