// Link detection for plain and rich text, by one left-to-right scan. At each place the three
// kinds of address are tried in turn (a scheme URL, a "www." host, an e-mail address) and the
// first place where one of them matches wins, as a search for the leftmost match of
//   (?<![\p{L}\p{N}_])((?:https?|ftp)://|mailto:)[^\s<>"]+      (without case)
//   (?<![\p{L}\p{N}_.@-])(www\.)[^\s<>"]+
//   (?<![\p{L}\p{N}._%+-])[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}(?![\p{L}\p{N}-])
// would find. Most places are inside a word and are passed over on the character before
// them alone, so the scan costs a few steps per character and every character is read a
// bounded number of times.
#include "support/html/LinkDetector.h"

#include "support/mime/Charset.h"

#include <QHash>

#include <array>
#include <optional>
#include <string_view>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// Character classes of one code point, as bit flags.
enum : quint8 {
    LetterOrNumber = 1, // \p{L} or \p{N}
    Letter = 2,         // \p{L}
    WordMark = 4,       // "_"
    LocalMark = 8,      // ".", "_", "%", "+", "-": may stand in the name part of an address
    HostMark = 16,      // "-": may stand in a host label
    WWWBarrier = 32,    // ".", "@", "-", "_": no "www." host right after them
};

constexpr std::array<quint8, 128> asciiClasses = [] {
    std::array<quint8, 128> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = LetterOrNumber;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = table[c + 32] = LetterOrNumber | Letter;
    table['_'] = WordMark | LocalMark | WWWBarrier;
    table['.'] = LocalMark | WWWBarrier;
    table['%'] = LocalMark;
    table['+'] = LocalMark;
    table['-'] = LocalMark | HostMark | WWWBarrier;
    table['@'] = WWWBarrier;
    return table;
}();

Q_NEVER_INLINE quint8 nonAsciiClassesOf(char32_t c)
{
    if (QChar::isLetter(c))
        return LetterOrNumber | Letter;
    return QChar::isNumber(c) ? LetterOrNumber : 0;
}

inline quint8 classesOf(char32_t c)
{
    return c < 128 ? asciiClasses[c] : nonAsciiClassesOf(c);
}

constexpr quint8 wordClasses = LetterOrNumber | WordMark;          // (?<![\p{L}\p{N}_])
constexpr quint8 wwwBarrierClasses = LetterOrNumber | WWWBarrier;  // (?<![\p{L}\p{N}_.@-])
constexpr quint8 localClasses = LetterOrNumber | LocalMark;        // [\p{L}\p{N}._%+-]
constexpr quint8 hostClasses = LetterOrNumber | HostMark;          // [\p{L}\p{N}-]

// Where an address stops: space (as the engine's \s), angle brackets, double quotes and the
// document's own markers (U+2029 is space; U+FDD0/U+FDD1 frame a table or frame, U+FFFC
// stands for an object). Surrogates never stop an address, so this holds per UTF-16 unit.
bool endsAddress(char16_t c)
{
    if (c < 128)
        return c == u' ' || (c >= 9 && c <= 13) || c == u'<' || c == u'>' || c == u'"';
    return c == 0xFDD0 || c == 0xFDD1 || c == 0xFFFC || c == 0x180E || QChar::isSpace(c);
}

class Scanner
{
public:
    explicit Scanner(QStringView text)
        : m_text(reinterpret_cast<const char16_t *>(text.utf16()))
        , m_size(text.size())
    {
    }

    qsizetype size() const { return m_size; }
    char16_t unit(qsizetype i) const { return m_text[i]; }

    // The code point at i and its length in units.
    char32_t at(qsizetype i, qsizetype &width) const
    {
        const char16_t c = m_text[i];
        if (QChar::isHighSurrogate(c) && i + 1 < m_size && QChar::isLowSurrogate(m_text[i + 1])) {
            width = 2;
            return QChar::surrogateToUcs4(c, m_text[i + 1]);
        }
        width = 1;
        return c;
    }

    // The classes of the code point just before i (none at the start).
    quint8 classesBefore(qsizetype i) const
    {
        if (i == 0)
            return 0;
        const char16_t c = m_text[i - 1];
        if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(m_text[i - 2]))
            return classesOf(QChar::surrogateToUcs4(m_text[i - 2], c));
        return classesOf(c);
    }

    // The end of the run of code points from i that all have one of `classes`, and how
    // many code points it holds and whether all are letters.
    qsizetype runEnd(qsizetype i, quint8 classes) const
    {
        for (;;) {
            while (i < m_size && m_text[i] < 128 && (asciiClasses[m_text[i]] & classes))
                ++i;
            if (i == m_size || m_text[i] < 128)
                return i;
            qsizetype width;
            if (!(classesOf(at(i, width)) & classes))
                return i;
            i += width;
        }
    }

    qsizetype runEnd(qsizetype i, quint8 classes, qsizetype *count, bool *allLetters) const
    {
        qsizetype n = 0;
        bool letters = true;
        while (i < m_size) {
            qsizetype width;
            const quint8 found = classesOf(at(i, width));
            if (!(found & classes))
                break;
            letters = letters && (found & Letter);
            i += width;
            ++n;
        }
        if (count)
            *count = n;
        if (allLetters)
            *allLetters = letters;
        return i;
    }

    qsizetype addressEnd(qsizetype i) const
    {
        while (i < m_size && !endsAddress(m_text[i]))
            ++i;
        return i;
    }

    // Whether the text at i spells `word` (ASCII, lower case) in any case. As the engine
    // folds case, U+017F (long s) counts as "s".
    bool spells(qsizetype i, std::u16string_view word) const
    {
        if (m_size - i < qsizetype(word.size()))
            return false;
        for (size_t k = 0; k < word.size(); ++k) {
            const char16_t c = m_text[i + qsizetype(k)];
            const char16_t w = word[k];
            const bool letter = w >= u'a' && w <= u'z';
            if (c != w && !(letter && (c | 0x20) == w) && !(w == u's' && c == 0x017F))
                return false;
        }
        return true;
    }

    // The length of the scheme at i ("http://", "https://", "ftp://" or "mailto:"), or 0.
    qsizetype schemeAt(qsizetype i, bool &mailto) const
    {
        mailto = false;
        if (spells(i, u"http")) {
            if (spells(i + 4, u"s://"))
                return 8;
            return spells(i + 4, u"://") ? 7 : 0;
        }
        if (spells(i, u"ftp://"))
            return 6;
        if (spells(i, u"mailto:")) {
            mailto = true;
            return 7;
        }
        return 0;
    }

    // The end of the run of name characters from i, and whether it holds a mark other
    // than "_" (after which a scheme URL or a "www." host may start).
    qsizetype nameEnd(qsizetype i, bool &marks) const
    {
        marks = false;
        for (;;) {
            while (i < m_size && m_text[i] < 128 && (asciiClasses[m_text[i]] & localClasses)) {
                marks = marks || (asciiClasses[m_text[i]] & (LocalMark | WordMark)) == LocalMark;
                ++i;
            }
            if (i == m_size || m_text[i] < 128)
                return i;
            qsizetype width;
            if (!(classesOf(at(i, width)) & localClasses))
                return i;
            i += width;
        }
    }

    // The end of the e-mail address whose name part ends at `at`, just before an "@", or
    // -1: host labels follow, the last of which is two letters or more; the longest such
    // host is taken.
    qsizetype mailAddressEnd(qsizetype at) const
    {
        qsizetype labelEnd = runEnd(at + 1, hostClasses);
        if (labelEnd == at + 1)
            return -1;
        qsizetype end = -1;
        while (labelEnd < m_size && m_text[labelEnd] == u'.') {
            qsizetype count;
            bool allLetters;
            const qsizetype next = runEnd(labelEnd + 1, hostClasses, &count, &allLetters);
            if (next == labelEnd + 1)
                break;
            if (allLetters && count >= 2)
                end = next;
            labelEnd = next;
        }
        return end;
    }

private:
    const char16_t *m_text;
    qsizetype m_size;
};

enum class Kind { Scheme, WWW, Mail };

struct Match
{
    Kind kind = Kind::Mail;
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype schemeLength = 0;
    bool mailto = false;
};

// The first match at or after `from`.
std::optional<Match> nextMatch(const Scanner &s, qsizetype from)
{
    quint8 before = s.classesBefore(from);
    qsizetype p = from;
    while (p < s.size()) {
        // After a letter, a digit or "_" no kind of address starts: the scan passes over
        // the rest of a word on its characters' classes alone.
        if (before & wordClasses) {
            const char16_t unit = s.unit(p);
            if (unit < 128) {
                before = asciiClasses[unit];
                ++p;
                continue;
            }
        }
        qsizetype width;
        const char32_t c = s.at(p, width);
        const quint8 here = classesOf(c);
        if (before & wordClasses) {
            before = here;
            p += width;
            continue;
        }
        const char32_t lower = c | 0x20;
        if (lower == U'h' || lower == U'f' || lower == U'm') {
            bool mailto;
            if (const qsizetype scheme = s.schemeAt(p, mailto)) {
                const qsizetype end = s.addressEnd(p + scheme);
                if (end > p + scheme)
                    return Match{Kind::Scheme, p, end, scheme, mailto};
            }
        }
        if (!(before & wwwBarrierClasses) && lower == U'w' && s.spells(p, u"www.")) {
            const qsizetype end = s.addressEnd(p + 4);
            if (end > p + 4)
                return Match{Kind::WWW, p, end};
        }
        if (!(before & localClasses) && (here & localClasses)) {
            bool marks;
            const qsizetype name = s.nameEnd(p, marks);
            if (name < s.size() && s.unit(name) == u'@') {
                const qsizetype end = s.mailAddressEnd(name);
                if (end >= 0)
                    return Match{Kind::Mail, p, end};
            }
            // Within a run of letters, digits and "_" nothing starts after its first
            // character: go on at its end.
            if (!marks) {
                before = s.classesBefore(name);
                p = name;
                continue;
            }
        }
        before = here;
        p += width;
    }
    return std::nullopt;
}

// Sentence punctuation after an address belongs to the sentence; a closing bracket
// belongs to the address only when the address opened it.
qsizetype trimmedLength(QStringView link)
{
    static constexpr char16_t pairs[3][2] = {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}};
    qsizetype opened[3], closed[3];
    bool counted = false;
    qsizetype length = link.size();
    while (length > 0) {
        const QChar last = link[length - 1];
        bool drop = QStringView(u".,;:!?'").contains(last);
        for (int k = 0; k < 3 && !drop; ++k) {
            if (last != pairs[k][1])
                continue;
            if (!counted) { // only punctuation has been dropped so far
                for (int j = 0; j < 3; ++j) {
                    opened[j] = link.count(QChar(pairs[j][0]));
                    closed[j] = link.count(QChar(pairs[j][1]));
                }
                counted = true;
            }
            if (closed[k] > opened[k]) {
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

// The URL of a match, or an empty one when the match is no link.
QUrl urlOf(const Match &m, QStringView raw)
{
    // A lone surrogate reads as U+FFFD, as everywhere else the text is taken in.
    const QString text = Charset::withoutLoneSurrogates(raw.toString());
    const QStringView link(text);
    switch (m.kind) {
    case Kind::Scheme: {
        const QStringView rest = link.sliced(std::min(link.size(), m.schemeLength));
        if (!hasHostCharacter(rest))
            return {};
        QUrl url(text, QUrl::TolerantMode);
        if (m.mailto ? !rest.contains(u'@') : url.host().isEmpty())
            return {};
        return url;
    }
    case Kind::WWW:
        if (!hasHostCharacter(link.sliced(std::min<qsizetype>(link.size(), 4))))
            return {};
        return QUrl(u"https://"_s + text, QUrl::TolerantMode);
    case Kind::Mail:
        return QUrl(u"mailto:"_s + text, QUrl::TolerantMode);
    }
    return {};
}

} // namespace

QList<DetectedLink> LinkDetector::links(QStringView input)
{
    // A lone surrogate is neither letter, number, space nor mark, so the scan reads the
    // input as it is; only the URLs are made of cleaned text.
    const Scanner scanner(input);
    QList<DetectedLink> found;
    // Mail repeats its addresses; each distinct one is parsed once. The kind leads the key:
    // the same text can be a host in one place and an address in another.
    // The last few are looked at before any hashing.
    QHash<QString, QUrl> parsed;
    struct Seen
    {
        Kind kind = Kind::Mail;
        bool mailto = false;
        QStringView link;
        QUrl url;
    };
    std::array<Seen, 8> recent;
    size_t recentNext = 0;
    QString key;
    qsizetype from = 0;
    while (const std::optional<Match> m = nextMatch(scanner, from)) {
        from = m->end;
        const QStringView whole = input.sliced(m->start, m->end - m->start);
        const qsizetype length = m->kind == Kind::Mail ? whole.size() : trimmedLength(whole);
        const QStringView link = whole.first(length);
        const Seen *seen = nullptr;
        for (const Seen &entry : recent) {
            if (!entry.link.isNull() && entry.kind == m->kind && entry.mailto == m->mailto && entry.link == link) {
                seen = &entry;
                break;
            }
        }
        if (!seen) {
            key.resize(0);
            key.append(QChar(u'0' + int(m->kind) + (m->mailto ? 3 : 0)));
            key.append(link);
            auto known = parsed.constFind(key);
            if (known == parsed.constEnd())
                known = parsed.insert(key, urlOf(*m, link));
            Seen &slot = recent[recentNext++ % recent.size()];
            slot = Seen{m->kind, m->mailto, link, *known};
            seen = &slot;
        }
        if (!seen->url.isValid())
            continue;
        found.append(DetectedLink{m->start, length, seen->url});
    }
    return found;
}

} // namespace pelmar
