// A one-pass RTF reader: group states on an explicit, capped stack (no recursion), text
// gathered into runs and written to the document whenever formatting may change.
#include "support/richtext/RtfReader.h"

#include "support/mime/Charset.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QTextCursor>
#include <QTextDocument>

#include <unicode/ucnv.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// Deeper groups are still balanced but share their parent's state, so a body of nothing
// but "{" cannot grow the stack without bound.
constexpr std::size_t kMaxDepth = 512;
constexpr double kMaxPointSize = 1638; // the largest size RTF writers produce

// Where the text being read goes. Nested groups inherit it, emitText routes by it, and it ends
// with the group that set it.
enum class Destination {
    text,
    skip,
    colorTable,
    fieldInstruction,
};

// The state that braces save and restore. pushGroup copies it whole and popGroup puts the copy
// back, so a change made inside a group ends with that group.
struct GroupState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // Zero means that no size was given, and currentFormat then leaves the size unset.
    double pointSize = 0;
    // An index into m_colors. Zero stands for the default colour and sets no foreground.
    int color = 0;
    QString href;      // the link of the text in this group
    QString fieldHref; // set on a field's group once its instruction has been read
    int unicodeSkip = 1;
    Destination destination = Destination::text;
};

// Destinations whose content is never text of the body.
bool isSkippedDestination(QByteArrayView word)
{
    static const QList<QByteArrayView> words{
        "fonttbl",   "stylesheet", "info",       "pict",        "header",       "headerl",    "headerr",
        "headerf",   "footer",     "footerl",    "footerr",     "footerf",      "footnote",   "annotation",
        "object",    "objdata",    "themedata",  "datastore",   "listtable",    "listoverridetable",
        "rsidtbl",   "generator",  "xmlnstbl",   "filetbl",     "revtbl",       "pgdsctbl",   "userprops",
        "nonshppict", "shp",       "shpinst",    "latentstyles", "colorschememapping", "mmathPr", "template",
        "private",   "bkmkstart",  "bkmkend",    "txe",         "xe",           "tc",         "atnid",
        "atnauthor", "comment",    "doccomm",    "operator",    "title",        "subject",    "author",
        "keywords",  "company",    "category",   "buptim",      "creatim",      "printim",    "revtim",
    };
    return words.contains(word);
}

// Control words that stand for a single character. A \cell becomes a tab, so the cells of a table
// row stay apart until \row ends the paragraph. No value means that controlWord should go on and
// look at the word itself.
std::optional<char16_t> symbolFor(QByteArrayView word)
{
    static const QHash<QByteArray, char16_t> symbols{
        {"line", QChar::LineSeparator}, {"tab", u'\t'},      {"cell", u'\t'},     {"emdash", u'\u2014'},
        {"endash", u'\u2013'},          {"bullet", u'\u2022'}, {"lquote", u'\u2018'}, {"rquote", u'\u2019'},
        {"ldblquote", u'\u201C'},       {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
        {"qmspace", u'\u2005'},
    };
    const auto it = symbols.constFind(word.toByteArray());
    if (it == symbols.cend())
        return std::nullopt;
    return *it;
}

// Returns -1 for anything but a hex digit, which lets the caller pass over a broken \' escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The target of a "HYPERLINK" field instruction, or nothing for other fields and for
// links within the document (\l).
QString hyperlinkTarget(const QString &instruction)
{
    QStringView rest = QStringView(instruction).trimmed();
    if (!rest.startsWith(u"HYPERLINK", Qt::CaseInsensitive))
        return {};
    // 9 is the length of "HYPERLINK".
    rest = rest.sliced(9).trimmed();
    // A switch directly after the keyword, as in HYPERLINK \l "part", means no target is taken.
    if (rest.startsWith(u'\\'))
        return {};
    if (rest.startsWith(u'"')) {
        const qsizetype close = rest.indexOf(u'"', 1);
        // Without a closing quote the rest of the instruction is the target. For "a b" the closing
        // quote is at 4, so the 3 characters from 1 on are taken.
        return (close < 0 ? rest.sliced(1) : rest.sliced(1, close - 1)).trimmed().toString();
    }
    qsizetype end = 0;
    while (end < rest.size() && !rest[end].isSpace())
        ++end;
    return rest.first(end).toString();
}

// Turns bytes of the current code page into text. Three code pages go through Charset. The others
// use an ICU converter, which is opened when first needed, owned here, and kept until the code
// page changes.
class CodePageDecoder
{
public:
    ~CodePageDecoder()
    {
        if (m_converter)
            ucnv_close(m_converter);
    }

    void setCodePage(int codePage)
    {
        // Naming the same code page again keeps the open converter.
        if (codePage == m_codePage)
            return;
        m_codePage = codePage;
        if (m_converter) {
            ucnv_close(m_converter);
            m_converter = nullptr;
        }
    }

    QString decode(const QByteArray &bytes)
    {
        switch (m_codePage) {
        case 1252:
            return Charset::decodeWindows1252(bytes);
        case 28591:
            return Charset::decodeLatin1(bytes);
        case 65001:
            // Bytes that are not valid UTF-8 are read as Windows-1252 instead of being lost.
            return Charset::decodeUTF8(bytes).value_or(Charset::decodeWindows1252(bytes));
        default:
            break;
        }
        UConverter *converter = converter_();
        if (!converter)
            return Charset::decodeWindows1252(bytes);
        UErrorCode status = U_ZERO_ERROR;
        // The converter is kept from one run of bytes to the next, so each run starts from its
        // initial state.
        ucnv_reset(converter);
        // Room for two UTF-16 units per byte plus a terminator: 3 bytes get 8 units. The text is
        // cut to the length really written further down.
        QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
        const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                             bytes.constData(), int32_t(bytes.size()), &status);
        if (U_FAILURE(status))
            return Charset::decodeWindows1252(bytes);
        out.truncate(length);
        return Charset::withoutLoneSurrogates(out);
    }

private:
    UConverter *converter_()
    {
        // A code page that could not be opened is remembered, so the names are not tried again for
        // each run of bytes.
        if (m_converter || m_failed == m_codePage)
            return m_converter;
        const QByteArray number = QByteArray::number(m_codePage);
        // Code page 437, for example, is tried as "windows-437", "cp437" and "ibm-437", and the
        // first name ICU can open wins.
        const QList<QByteArray> names = m_codePage == 10000
            ? QList<QByteArray>{"macintosh"}
            : QList<QByteArray>{"windows-" + number, "cp" + number, "ibm-" + number};
        for (const QByteArray &name : names) {
            UErrorCode status = U_ZERO_ERROR;
            m_converter = ucnv_open(name.constData(), &status);
            if (U_SUCCESS(status) && m_converter)
                return m_converter;
            m_converter = nullptr;
        }
        m_failed = m_codePage;
        return nullptr;
    }

    int m_codePage = 1252;
    int m_failed = -1;
    UConverter *m_converter = nullptr;
};

// Reads the input once, front to back. Bytes wait in m_pendingBytes until decoded, decoded text
// waits in m_pendingText or m_instruction, and settle() writes the pending text to the document.
// An instance serves one run() only, since that moves the document out.
class Parser
{
public:
    explicit Parser(QByteArrayView input) : m_in(input), m_document(std::make_unique<QTextDocument>()),
                                            m_cursor(m_document.get())
    {
    }

    std::unique_ptr<QTextDocument> run()
    {
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos];
            switch (c) {
            case '{':
                ++m_pos;
                pushGroup();
                break;
            case '}':
                ++m_pos;
                popGroup();
                break;
            case '\\':
                ++m_pos;
                controlWordOrSymbol();
                break;
            // Bare line breaks only lay out the RTF source. They are not text and do not use up a
            // fallback character.
            case '\r':
            case '\n':
                ++m_pos;
                break;
            default:
                ++m_pos;
                // The cast matters because char may be signed, and textByte compares the value
                // with 0x80.
                textByte(static_cast<unsigned char>(c));
            }
        }
        // Writes the text after the last control word or brace, which also covers input that ends
        // with groups still open.
        settle();
        return std::move(m_document);
    }

private:
    // ---- Groups ------------------------------------------------------------------------

    void pushGroup()
    {
        // Pending text belongs to the outer group, so it is written before the state can change.
        settle();
        m_fallbackToSkip = 0;
        m_ignorableNext = false;
        if (m_stack.size() >= kMaxDepth) {
            // Only counted, not saved. At 515 open groups the stack holds 512 and the count is 3,
            // so the next three closing braces lower the count and the fourth restores a state.
            ++m_overflow;
            return;
        }
        m_stack.push_back(m_state);
    }

    void popGroup()
    {
        settle();
        m_fallbackToSkip = 0;
        m_ignorableNext = false;
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        // A closing brace too many is ignored and the current state stays.
        if (m_stack.empty())
            return;
        const Destination leaving = m_state.destination;
        m_state = m_stack.back();
        m_stack.pop_back();
        // In {\field{\*\fldinst{HYPERLINK "x"}}{\fldrslt y}} the innermost group closes into
        // another instruction group, so nothing happens yet. When the \fldinst group closes, the
        // target goes into the restored state of the field's group, from which the \fldrslt group
        // then inherits it.
        if (leaving == Destination::fieldInstruction && m_state.destination != Destination::fieldInstruction)
            m_state.fieldHref = hyperlinkTarget(m_instruction);
    }

    // ---- Tokens --------------------------------------------------------------------------

    void controlWordOrSymbol()
    {
        if (m_pos >= m_in.size())
            return;
        const char c = m_in[m_pos];
        if (!isLetter(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype wordStart = m_pos;
        while (m_pos < m_in.size() && isLetter(m_in[m_pos]))
            ++m_pos;
        // Only the view is capped at 32 letters. m_pos has already passed the whole word, so the
        // rest of a long one does not turn into text.
        const QByteArrayView word = m_in.sliced(wordStart, std::min<qsizetype>(m_pos - wordStart, 32));
        bool hasParameter = false;
        bool negative = false;
        qint64 value = 0;
        // A minus belongs to the word only when a digit follows, so in "\b-x" the minus remains
        // text.
        if (m_pos < m_in.size() && m_in[m_pos] == '-' && m_pos + 1 < m_in.size() && isDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_in.size() && isDigit(m_in[m_pos])) {
            hasParameter = true;
            // The cap keeps the value within int however many digits follow, and the surplus
            // digits are still consumed.
            value = std::min<qint64>(value * 10 + (m_in[m_pos] - '0'), 1'000'000'000);
            ++m_pos;
        }
        // One space is the delimiter of the control word and is swallowed. A second one is text.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ')
            ++m_pos;
        controlWord(word, hasParameter, int(negative ? -value : value));
    }

    void controlSymbol(char c)
    {
        if (c == '\'') {
            const int high = m_pos < m_in.size() ? hexDigit(m_in[m_pos]) : -1;
            const int low = m_pos + 1 < m_in.size() ? hexDigit(m_in[m_pos + 1]) : -1;
            // Only the \' is dropped here. The characters after it are then read as ordinary
            // input.
            if (high < 0 || low < 0)
                return;
            m_pos += 2;
            if (consumeFallback() || !takesText())
                return;
            // Bytes are gathered rather than decoded singly, because a character may take several
            // bytes in some code pages. \'e9 gives 14 * 16 + 9 = 233.
            m_pendingBytes += char(high * 16 + low);
            return;
        }
        if (c == '*') {
            // Remembered for the next control word. Text or a brace in between cancels it.
            m_ignorableNext = true;
            return;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            textCharacter(char16_t(c));
            return;
        case '~':
            textCharacter(u'\u00A0');
            return;
        case '_':
            textCharacter(u'\u2011');
            return;
        case '\r':
        case '\n':
            if (consumeFallback())
                return;
            paragraph();
            return;
        default:
            // \- (optional hyphen), \| and the rest show nothing, but count as a fallback.
            consumeFallback();
            return;
        }
    }

    void controlWord(QByteArrayView word, bool hasParameter, int parameter)
    {
        // Binary data is skipped by length wherever it stands.
        if (word == "bin") {
            // This comes before the fallback and destination checks because raw data may contain
            // braces and backslashes that must not be read as RTF, even in a skipped group. A
            // negative length counts as zero, and one past the end stops at the end.
            settle();
            m_pos = std::min<qsizetype>(m_in.size(), m_pos + std::max(0, parameter));
            return;
        }
        if (consumeFallback())
            return;
        const bool ignorable = std::exchange(m_ignorableNext, false);
        // Inside a skipped group no word changes anything. Nested groups inherit the destination,
        // and the closing brace of the group that set it ends the skipping.
        if (m_state.destination == Destination::skip)
            return;
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParameter || parameter != 0;

        // Tested before the \* mark, since the instruction is usually written as \*\fldinst and
        // would otherwise be skipped as an ignorable destination.
        if (word == "fldinst") {
            settle();
            m_state.destination = Destination::fieldInstruction;
            m_instruction.clear();
            return;
        }
        // After \* the rest of the group is skipped, even when the word is one handled further
        // down.
        if (ignorable || isSkippedDestination(word)) {
            settle();
            m_state.destination = Destination::skip;
            return;
        }
        if (m_state.destination == Destination::colorTable) {
            int *component = word == "red" ? &m_red : word == "green" ? &m_green : word == "blue" ? &m_blue : nullptr;
            if (component) {
                *component = std::clamp(parameter, 0, 255);
                // Tells an entry with no components, which means the default colour, from an
                // explicit black.
                m_colorHasComponents = true;
            }
            return;
        }
        if (word == "u") {
            const int unit = parameter < 0 ? parameter + 0x10000 : parameter;
            if (unit >= 0 && unit <= 0xFFFF)
                emitText(QString(QChar(char16_t(unit))));
            m_fallbackToSkip = m_state.unicodeSkip;
            return;
        }
        // Symbols leave the formatting alone, so they extend the pending run without settling it.
        if (const auto symbol = symbolFor(word)) {
            emitText(QString(QChar(*symbol)));
            return;
        }

        // The words below may change the formatting, code page, destination or paragraph, so what
        // was gathered before them is decoded and written first.
        settle();
        if (word == "par" || word == "sect" || word == "row" || word == "page") {
            paragraph();
        } else if (word == "colortbl") {
            m_state.destination = Destination::colorTable;
            m_colors.clear();
            m_red = m_green = m_blue = 0;
            m_colorHasComponents = false;
        } else if (word == "fldrslt") {
            m_state.destination = Destination::text;
            // The target was left in the field's group by popGroup, so the instruction has to come
            // before the result. For a field that is no link this is empty and clears any
            // inherited link.
            m_state.href = m_state.fieldHref;
        } else if (word == "ansicpg") {
            if (hasParameter)
                m_decoder.setCodePage(parameter);
        } else if (word == "mac") {
            m_decoder.setCodePage(10000);
        } else if (word == "pc") {
            m_decoder.setCodePage(437);
        } else if (word == "pca") {
            m_decoder.setCodePage(850);
        } else if (word == "uc") {
            m_state.unicodeSkip = std::clamp(parameter, 0, 8);
        } else if (word == "plain") {
            // Only the character formatting is reset. The link, the fallback count and the
            // destination belong to the group's structure and must survive.
            const GroupState kept = m_state;
            m_state = GroupState{};
            m_state.href = kept.href;
            m_state.fieldHref = kept.fieldHref;
            m_state.unicodeSkip = kept.unicodeSkip;
            m_state.destination = kept.destination;
        } else if (word == "b") {
            m_state.bold = on;
        } else if (word == "i") {
            m_state.italic = on;
        } else if (word == "strike" || word == "striked") {
            m_state.strike = on;
        } else if (word == "ulnone") {
            m_state.underline = false;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash"
                   || word == "ulwave" || word == "ulth") {
            m_state.underline = on;
        } else if (word == "fs") {
            // The parameter is in half points, so \fs24 gives 12. Zero or less keeps the current
            // size.
            if (parameter > 0)
                m_state.pointSize = std::min(kMaxPointSize, parameter / 2.0);
        } else if (word == "cf") {
            // The index is not checked against the table here; currentFormat does that when the
            // text is written.
            m_state.color = std::max(0, parameter);
        }
    }

    // A character of plain text in the input.
    void textByte(unsigned char byte)
    {
        if (consumeFallback())
            return;
        m_ignorableNext = false;
        if (!takesText())
            return;
        // Raw high bytes join those from \'hh, so both are decoded together in the document's code
        // page.
        if (byte >= 0x80) {
            m_pendingBytes += char(byte);
            return;
        }
        if (byte == ';' && m_state.destination == Destination::colorTable) {
            // A semicolon closes an entry. {\colortbl;\red255\green0\blue0;} stores no colour at
            // index 0 and red at index 1, so \cf1 means red.
            m_colors.append(m_colorHasComponents ? std::optional<QColor>(QColor(m_red, m_green, m_blue)) : std::nullopt);
            m_red = m_green = m_blue = 0;
            m_colorHasComponents = false;
            return;
        }
        // Other control characters below 0x20 are dropped.
        if (byte == '\t' || byte >= 0x20)
            emitText(QString(QChar(char16_t(byte))));
    }

    void textCharacter(char16_t c)
    {
        if (consumeFallback())
            return;
        emitText(QString(QChar(c)));
    }

    // The characters after \uN stand in for readers without Unicode and are skipped.
    bool consumeFallback()
    {
        if (m_fallbackToSkip <= 0)
            return false;
        --m_fallbackToSkip;
        return true;
    }

    bool takesText() const { return m_state.destination != Destination::skip; }

    // ---- Output ----------------------------------------------------------------------------

    void emitText(const QString &text)
    {
        // Bytes gathered earlier come first in the text, so they are decoded before this text is
        // added.
        flushBytes();
        if (m_state.destination == Destination::text)
            m_pendingText += text;
        else if (m_state.destination == Destination::fieldInstruction)
            m_instruction += text;
    }

    void flushBytes()
    {
        if (m_pendingBytes.isEmpty())
            return;
        const QString decoded = m_decoder.decode(m_pendingBytes);
        // Cleared before emitText, which calls back into flushBytes. With the bytes still there
        // the two would call each other without end.
        m_pendingBytes.clear();
        emitText(decoded);
    }

    void paragraph()
    {
        // Breaks within a field instruction or colour table start no paragraph.
        if (m_state.destination == Destination::text)
            m_cursor.insertBlock();
    }

    // Writes what has been gathered with the formatting it was gathered under; called
    // before anything that may change that formatting.
    void settle()
    {
        flushBytes();
        if (m_pendingText.isEmpty())
            return;
        m_cursor.insertText(Charset::withoutLoneSurrogates(m_pendingText), currentFormat());
        m_pendingText.clear();
    }

    QTextCharFormat currentFormat() const
    {
        // Only what is in effect is set, so the document's defaults apply to the rest.
        QTextCharFormat format;
        if (m_state.bold)
            format.setFontWeight(QFont::Bold);
        if (m_state.italic)
            format.setFontItalic(true);
        if (m_state.underline)
            format.setFontUnderline(true);
        if (m_state.strike)
            format.setFontStrikeOut(true);
        if (m_state.pointSize > 0)
            format.setFontPointSize(m_state.pointSize);
        // Index 0, an index past the end of the table and an entry without a colour all leave the
        // foreground unset.
        if (m_state.color > 0 && m_state.color < m_colors.size() && m_colors[m_state.color])
            format.setForeground(*m_colors[m_state.color]);
        if (!m_state.href.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(m_state.href);
        }
        return format;
    }

    QByteArrayView m_in;
    qsizetype m_pos = 0;
    // Declared before m_cursor, which is constructed on this document.
    std::unique_ptr<QTextDocument> m_document;
    QTextCursor m_cursor;

    GroupState m_state;
    std::vector<GroupState> m_stack;
    // Open groups beyond kMaxDepth. While this is above zero the stack stays full, and popGroup
    // must count down here before it touches the stack.
    std::size_t m_overflow = 0;
    bool m_ignorableNext = false;
    int m_fallbackToSkip = 0;

    QList<std::optional<QColor>> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorHasComponents = false;

    QString m_instruction;
    // Pending bytes come after this text in the input, an order that emitText keeps by flushing
    // them first.
    QString m_pendingText;
    QByteArray m_pendingBytes;
    CodePageDecoder m_decoder;
};

} // namespace

// The parser only views the bytes of rtf, which outlive it here. Empty input gives an empty
// document.
std::unique_ptr<QTextDocument> RtfReader::read(const QByteArray &rtf) { return Parser(rtf).run(); }

} // namespace pelmar
