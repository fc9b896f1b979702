// A plain second rendering of HTML bodies for tests and the fuzz target: every expression
// applied whole-text with the engine's own global replace, and the tag scanner in its plain form.
#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace pelmar::test {

// The expressions retyped independently of the production file, so a typo in either shows.
struct EmailHTMLReferenceExpressions
{
    static QRegularExpression make(const char16_t *pattern)
    {
        return QRegularExpression(QString::fromUtf16(pattern), QRegularExpression::UseUnicodePropertiesOption);
    }
    // Takes everything up to white space or an angle bracket, including quotes and closing
    // punctuation; referenceLinkify() trims the punctuation afterwards.
    QRegularExpression url = make(uR"re((?i)\b(?:https?://|www\.)[^\s<>]+)re");
    // The first alternative takes an element with its content up to the nearest closing tag of the
    // same name (\1). Only if there is none does the second take the opening tag alone, so
    // "x<input name=q>y" becomes "xy". A lone closing tag matches neither.
    QRegularExpression dangerous = make(
        uR"re((?is)<\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\b[^>]*>.*?<\s*/\s*\1\s*>|<\s*(script|iframe|frame|frameset|object|embed|form|input|button|textarea|select|base)\b[^>]*/?\s*>)re");
    // The white space before the attribute belongs to the match, so removing it turns "<img
    // src=//t/q.gif>" into "<img>" with no gap left.
    QRegularExpression remoteResource = make(
        uR"re((?is)\s(?:src|background)\s*=\s*(?:\"(?:https?:)?//[^\"]*\"|'(?:https?:)?//[^']*'|(?:https?:)?//[^\s>]+))re");
    // The remote URL may stand anywhere in the value, so one remote candidate among local ones
    // removes the whole attribute.
    QRegularExpression remoteSourceSet = make(
        uR"re((?is)\ssrcset\s*=\s*(?:\"[^\"]*(?:https?:)?//[^\"]*\"|'[^']*(?:https?:)?//[^']*'|[^\s>]*(?:https?:)?//[^\s>]+))re");
    // Takes a link tag whatever its rel says, not just stylesheets.
    QRegularExpression remoteStylesheet = make(uR"re((?is)<\s*link\b[^>]*>)re");
    // Group 1 holds hex digits, group 2 decimal digits, group 3 a name. The semicolon is optional
    // after numbers but required after names.
    QRegularExpression characterReference = make(uR"re(&#[xX]([0-9A-Fa-f]+);?|&#([0-9]+);?|&([A-Za-z]{1,9});)re");
    QRegularExpression refreshMeta = make(uR"re((?is)<\s*meta\b[^>]*\bhttp-equiv\s*=\s*([\"']?)refresh\1[^>]*>)re");
    // The captured quote may be empty. Then the match ends at the first ")", otherwise at the
    // first matching quote followed by ")".
    QRegularExpression remoteCSSURL = make(uR"re((?is)url\(\s*([\"']?)(?:https?:)?//.*?\1\s*\))re");
    QRegularExpression eventHandler = make(uR"re((?is)\s+on[a-z]+\s*=\s*(?:\"[^\"]*\"|'[^']*'|[^\s>]+))re");
    // Group 1 is the attribute up to its value and group 2 the quote, which may be empty. The
    // lookahead ends an unquoted value at white space or ">" without consuming it.
    QRegularExpression unsafeLink = make(uR"re((?is)(\bhref\s*=\s*)([\"']?)\s*(?:javascript|data|file):.*?\2(?=\s|>))re");
    QRegularExpression protocolRelativeResource = make(uR"re((?is)(\s(?:src|background|srcset)\s*=\s*(?:\"|')?)//)re");
    QRegularExpression protocolRelativeCSS = make(uR"re((?is)(url\(\s*(?:\"|')?)//)re");

    static const EmailHTMLReferenceExpressions &shared()
    {
        static const EmailHTMLReferenceExpressions e;
        return e;
    }
};

// Every match replaced by `templ` with "$n" groups, matches taken from the engine's global
// iterator. Nothing when the engine gave up on the text (the caller then has no reference).
inline std::optional<QString> referenceReplace(const QRegularExpression &expression, const QString &text,
                                               const QString &templ)
{
    // Matching runs over the untouched input while the result grows separately, so replacement
    // text is not searched again in the same pass.
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    QString out;
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(copied, m.capturedStart() - copied);
        for (qsizetype i = 0; i < templ.size(); ++i) {
            if (templ[i] == u'$' && i + 1 < templ.size() && templ[i + 1].isDigit()) {
                out += m.captured(templ[i + 1].digitValue());
                ++i;
            } else {
                out += templ[i];
            }
        }
        copied = m.capturedEnd();
    }
    // hasNext() also turns false when the engine stops with an error, so only this check after the
    // loop tells a finished search from a broken one.
    if (!it.isValid())
        return std::nullopt;
    out += QStringView(text).sliced(copied);
    return out;
}

inline std::optional<QString> referenceLinkify(const QString &text)
{
    const auto &e = EmailHTMLReferenceExpressions::shared();
    QString result = text;
    QList<QRegularExpressionMatch> matches;
    QRegularExpressionMatchIterator it = e.url.globalMatch(text);
    while (it.hasNext())
        matches.append(it.next());
    if (!it.isValid())
        return std::nullopt;
    // Going from the last match to the first keeps the offsets of the matches still to come valid
    // while the text grows.
    for (qsizetype k = matches.size() - 1; k >= 0; --k) {
        QString shown = matches[k].captured(0);
        while (!shown.isEmpty() && QStringView(u".,;:!?)]}").contains(shown.back()))
            shown.chop(1);
        if (shown.isEmpty())
            continue;
        QString target = shown.toLower().startsWith(u"www.") ? QStringLiteral("https://") + shown : shown;
        // A plain quote would end the href value early. The visible text keeps it as written.
        target.replace(u'"', QStringLiteral("&quot;"));
        // Replaces shown.size() characters rather than the whole match, which leaves the trimmed
        // punctuation behind the closing tag.
        result.replace(matches[k].capturedStart(), shown.size(),
                       QStringLiteral("<a href=\"") + target
                           + QStringLiteral("\" target=\"_blank\" rel=\"noopener noreferrer\">") + shown
                           + QStringLiteral("</a>"));
    }
    return result;
}

// Splits the text into tags, copied unchanged, and runs between them, which are linked only while
// no anchor, script or style is open.
inline std::optional<QString> referenceLinkifyTextNodes(const QString &html)
{
    QString out;
    int anchors = 0, raw = 0;
    qsizetype i = 0;
    while (i < html.size()) {
        if (html[i] != u'<') {
            qsizetype next = html.indexOf(u'<', i);
            if (next < 0)
                next = html.size();
            const QString run = html.sliced(i, next - i);
            if (anchors == 0 && raw == 0) {
                const auto linked = referenceLinkify(run);
                if (!linked)
                    return std::nullopt;
                out += *linked;
            } else {
                out += run;
            }
            i = next;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', i);
        if (close < 0) {
            out += html.sliced(i);
            break;
        }
        const QString tag = html.sliced(i, close + 1 - i);
        const QString lower = tag.toLower();
        // The space or ">" after the name keeps "<abbr>" from counting as an anchor. Both counters
        // stop at zero, since a stray closing tag that made one negative would switch linking off
        // for the text after it.
        if (lower.startsWith(u"<a ") || lower == u"<a>")
            ++anchors;
        else if (lower.startsWith(u"</a"))
            anchors = std::max(0, anchors - 1);
        else if (lower.startsWith(u"<script") || lower.startsWith(u"<style"))
            ++raw;
        else if (lower.startsWith(u"</script") || lower.startsWith(u"</style"))
            raw = std::max(0, raw - 1);
        out += tag;
        i = close + 1;
    }
    return out;
}

// Inside every tag, the references to letters, digits and URL punctuation decoded.
inline QString referenceDecodeTagReferences(const QString &html)
{
    const auto &e = EmailHTMLReferenceExpressions::shared();
    // Quotes, "&", "<", ">", "=" and the space are absent because decoding them could change where
    // a value or tag ends; they stay encoded.
    const QString inert = QStringLiteral(":/.-_?#@%+,;!~*()[]$");
    const QHash<QString, QChar> named{{"colon", u':'}, {"sol", u'/'},    {"period", u'.'}, {"lowbar", u'_'},
                                      {"quest", u'?'}, {"num", u'#'},    {"commat", u'@'}, {"percnt", u'%'},
                                      {"plus", u'+'},  {"comma", u','},  {"semi", u';'},   {"excl", u'!'},
                                      {"ast", u'*'},   {"lpar", u'('},   {"rpar", u')'},   {"lsqb", u'['},
                                      {"dollar", u'$'}};
    QString out;
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0) {
            out += html.sliced(i);
            break;
        }
        out += html.sliced(i, open - i);
        // Unlike the linking scanner, an unclosed last tag is still processed, up to the end of
        // the text.
        qsizetype close = html.indexOf(u'>', open + 1);
        if (close < 0)
            close = html.size();
        const QString tag = html.sliced(open, close - open);
        QString decoded;
        qsizetype copied = 0;
        QRegularExpressionMatchIterator it = e.characterReference.globalMatch(tag);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            std::optional<QChar> c;
            if (m.capturedLength(1) > 0 || m.capturedLength(2) > 0) {
                bool ok = false;
                const qulonglong value = m.capturedLength(1) > 0 ? m.captured(1).toULongLong(&ok, 16)
                                                                 : m.captured(2).toULongLong(&ok, 10);
                // The range is tested before narrowing to 16 bits. Otherwise &#65601; (0x10041)
                // would be cut to 0x41 and pass as "A". A number too long for 64 bits leaves ok
                // false.
                if (ok && value < 0x80 && (QChar(char16_t(value)).isLetterOrNumber() || inert.contains(QChar(char16_t(value)))))
                    c = QChar(char16_t(value));
            } else if (named.contains(m.captured(3))) {
                c = named.value(m.captured(3));
            }
            // `copied` stays where it was, so the undecoded reference is copied along with the
            // text around it.
            if (!c)
                continue;
            decoded += QStringView(tag).sliced(copied, m.capturedStart() - copied);
            decoded += *c;
            copied = m.capturedEnd();
        }
        decoded += QStringView(tag).sliced(copied);
        out += decoded;
        // The ">" itself is copied with the text of the next round.
        i = close;
    }
    return out;
}

// render() without inline sources, or nothing when the engine gave up somewhere.
inline std::optional<QString> referenceRender(const QString &html, bool allowsRemoteImages)
{
    // Decoding comes first so that the expressions see "javascript:" where the body has
    // "&#106;avascript&colon;". Each pass then works on the output of the one before, so the order
    // is part of the expected result.
    const auto &e = EmailHTMLReferenceExpressions::shared();
    std::optional<QString> s = referenceDecodeTagReferences(html);
    const QString none;
    for (const QRegularExpression *x : {&e.dangerous, &e.remoteStylesheet, &e.refreshMeta, &e.eventHandler}) {
        if (s)
            s = referenceReplace(*x, *s, none);
    }
    if (!allowsRemoteImages) {
        for (const QRegularExpression *x : {&e.remoteResource, &e.remoteSourceSet, &e.remoteCSSURL}) {
            if (s)
                s = referenceReplace(*x, *s, none);
        }
    }
    // For href='JaVaScRiPt:alert(1)' group 1 is "href=" and group 2 the single quote, giving
    // href='#'.
    if (s)
        s = referenceReplace(e.unsafeLink, *s, QStringLiteral("$1$2#$2"));
    if (s && allowsRemoteImages) {
        s = referenceReplace(e.protocolRelativeResource, *s, QStringLiteral("$1https://"));
        if (s)
            s = referenceReplace(e.protocolRelativeCSS, *s, QStringLiteral("$1https://"));
    }
    if (!s)
        return std::nullopt;
    // Linking runs last, on the text that is left, so the anchors it adds go through none of the
    // expressions.
    return referenceLinkifyTextNodes(*s);
}

// containsRemoteContent(), or nothing when the engine gave up.
inline std::optional<bool> referenceContainsRemoteContent(const QString &input)
{
    // Asks for the same three expressions that referenceRender() removes when remote images are
    // off. None looks at href, so links and link tags do not count.
    const auto &e = EmailHTMLReferenceExpressions::shared();
    const QString html = referenceDecodeTagReferences(input);
    for (const QRegularExpression *x : {&e.remoteResource, &e.remoteSourceSet, &e.remoteCSSURL}) {
        const QRegularExpressionMatch m = x->match(html);
        if (!m.isValid())
            return std::nullopt;
        if (m.hasMatch())
            return true;
    }
    return false;
}

} // namespace pelmar::test
