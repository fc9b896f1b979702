// Watches the bytes a mail server sends: answers over their budget, lines over the
// response limit, literals announced larger than the budget left, UIDs past 32 bits, and
// lists nested past what libetpan's recursion survives.
#include "services/imap/MailResponseGuard.h"

#include <algorithm>
#include <cstring>

namespace pelmar {

namespace {

bool isDelimiter(char c)
{
    return c == ' ' || c == '\t' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\r' || c == '\n';
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

MailResponseGuard::MailResponseGuard(Protocol protocol)
    : m_protocol(protocol)
    , m_budget(protocol == Protocol::imap ? imapLargestAnswer : smtpLargestReply)
{
}

bool MailResponseGuard::announcementFits(std::uint64_t received) const
{
    const std::uint64_t size = m_literalNegative ? 0 : m_literalValue;
    // libetpan reads the size modulo 2^32: a larger one is never honest.
    return size <= largestUID && size <= m_budget - std::min(m_budget, received);
}

bool MailResponseGuard::watchLiteral(char c, std::uint64_t received)
{
    // Within a quoted string of a command's syntax libetpan never reads a literal; in a
    // response code it might, and once unsure the guard looks everywhere.
    const bool watched = m_unsure || m_lineMode == LineMode::code || (m_lineMode == LineMode::syntax && !m_inQuoted);
    if (!watched) {
        m_literal = Literal::text;
        return false;
    }
    const auto startOver = [this](char next) {
        m_literal = next == '{' ? Literal::open : Literal::text;
        m_literalValue = 0;
        m_literalNegative = false;
    };
    switch (m_literal) {
    case Literal::text:
        startOver(c);
        return false;
    case Literal::open:
        if (isBlank(c) || c == '-') {
            m_literalNegative = m_literalNegative || c == '-';
        } else if (isDigit(c)) {
            m_literal = Literal::digits;
            m_literalValue = std::uint64_t(c - '0');
        } else {
            startOver(c);
        }
        return false;
    case Literal::digits:
        if (isDigit(c)) {
            m_literalValue = std::min<std::uint64_t>(m_literalValue * 10 + std::uint64_t(c - '0'), largestUID + 1);
            return false;
        }
        [[fallthrough]];
    case Literal::beforeClose:
        if (isBlank(c)) {
            m_literal = Literal::beforeClose;
        } else if (c == '}') {
            if (m_unsure || m_lineMode != LineMode::syntax) {
                // Data or syntax, whatever libetpan makes of it: it must fit, and from here
                // on the guard cannot tell which bytes are data.
                if (!announcementFits(received))
                    refuse(Refusal::tooLarge);
                m_unsure = true;
                startOver(c);
            } else {
                m_literal = Literal::closed;
            }
        } else {
            startOver(c);
        }
        return false;
    case Literal::closed:
    case Literal::carriageReturn:
        if (c == '\n') {
            // libetpan allocates the announced size at once: refuse before it does.
            if (!announcementFits(received))
                refuse(Refusal::tooLarge);
            m_skip = m_literalNegative ? 0 : m_literalValue;
            startOver(c);
            return true;
        }
        if (m_literal == Literal::closed && isBlank(c))
            return false;
        if (m_literal == Literal::closed && c == '\r') {
            m_literal = Literal::carriageReturn;
            return false;
        }
        // No line end: libetpan takes what follows the blanks (a lone CR included) as the
        // data, within the line it has read. The guard cannot follow that data through
        // libetpan's line reading, so it checks the size and stops skipping.
        if (!announcementFits(received - 1))
            refuse(Refusal::tooLarge);
        m_unsure = true;
        startOver(c);
        return false;
    }
    return false;
}

void MailResponseGuard::charge(std::uint64_t cost)
{
    m_answerCost += cost;
    if (m_answerCost > m_budget)
        refuse(Refusal::tooLarge);
}

bool MailResponseGuard::accept(const char *data, std::size_t size)
{
    if (m_refusal != Refusal::none)
        return false;
    const std::uint64_t longestLine = m_protocol == Protocol::imap ? imapLongestLine : smtpLongestLine;
    for (std::size_t i = 0; i < size && m_refusal == Refusal::none; ++i) {
        if (m_skip > 0) {
            // A literal's own bytes are data, never syntax: skip them whole. libetpan keeps
            // them once, in the literal's own string.
            const std::uint64_t step = std::min<std::uint64_t>(m_skip, size - i);
            m_skip -= step;
            i += step - 1;
            charge(step);
            continue;
        }
        // A sixteenth more for what the allocator rounds up (see imapLargestAnswer).
        charge(m_protocol == Protocol::imap && (++m_syntaxBytes & 15) == 0 ? 2 : 1);
        if (m_refusal != Refusal::none)
            break;
        const char c = data[i];
        if (c == '\n') {
            m_lineLength = 0;
        } else if (++m_lineLength > longestLine && !m_unsure) {
            // Once unsure, data may look like one long line; the answer's budget still holds.
            refuse(Refusal::tooLarge);
            break;
        }
        if (m_protocol != Protocol::imap)
            continue;

        if (m_lineMode == LineMode::afterStatus && !isBlank(c)) {
            m_lineMode = c == '[' ? LineMode::code : LineMode::text;
            m_codeWords = 0;
        }
        const bool literalStarts = watchLiteral(c, m_answerCost);
        if (m_refusal != Refusal::none)
            break;

        if (m_inQuoted) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inQuoted = false;
            if (c != '\n')
                continue;
            // libetpan carries a quoted string over to the next line, where the guard
            // cannot follow it.
            if (m_lineMode == LineMode::syntax || m_lineMode == LineMode::code)
                m_unsure = true;
            m_inQuoted = false;
            m_escaped = false;
        } else if (c == '"' && !m_inToken) {
            m_inQuoted = true;
            m_inToken = true; // a quoted string is one token, never a number
            continue;
        }

        if (isDelimiter(c)) {
            endToken();
            if (m_lineMode != LineMode::text && m_lineMode != LineMode::afterStatus) {
                if (c == '(') {
                    // Each parenthesised list is a structure of its own.
                    charge(imapCostPerWord);
                    if (++m_depth > imapDeepestNesting) {
                        refuse(Refusal::tooDeep);
                        break;
                    }
                } else if (c == ')' && m_depth > 0) {
                    --m_depth;
                }
            }
            // libetpan reads a status word (or "+") and a blank, then text.
            if (m_statusWordEnded && isBlank(c) && m_lineMode == LineMode::syntax)
                m_lineMode = LineMode::afterStatus;
            m_statusWordEnded = false;
            // A response code ends at its first "]"; libetpan reads text after it.
            if (c == ']' && m_lineMode == LineMode::code)
                m_lineMode = LineMode::text;
            // The line break after "{N}" only announces the literal; the line goes on after it.
            if (c == '\n' && !literalStarts)
                endLine();
        } else {
            takeTokenByte(c);
        }
    }
    return m_refusal == Refusal::none;
}

void MailResponseGuard::takeTokenByte(char c)
{
    m_inToken = true;
    if (m_tokenLength < keptTokenChars)
        m_token[m_tokenLength] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    ++m_tokenLength;
    if (c >= '0' && c <= '9') {
        m_run = std::min<std::uint64_t>(m_run * 10 + std::uint64_t(c - '0'), largestUID + 1);
        m_runStarted = true;
    } else {
        // Sets: "5:7,9" and "*".
        if (m_runStarted && m_run > largestUID)
            m_tokenOverflows = true;
        m_run = 0;
        m_runStarted = false;
    }
}

void MailResponseGuard::endToken()
{
    if (m_runStarted && m_run > largestUID)
        m_tokenOverflows = true;
    if (m_inToken) {
        // libetpan makes a structure of each word of syntax; of text it keeps one string.
        if (m_lineMode != LineMode::text && m_lineMode != LineMode::afterStatus)
            charge(imapCostPerWord);
        const bool holdsUIDs = m_watched > 0 || (m_searchLine && m_lineToken >= 2);
        if (holdsUIDs && m_tokenOverflows)
            refuse(Refusal::numberOutOfRange);
        if (m_watched > 0)
            --m_watched;
        const auto is = [this](const char *word) {
            const int length = int(std::strlen(word));
            return m_tokenLength == length && std::memcmp(m_token, word, size_t(length)) == 0;
        };
        if (is("UID") || is("UIDVALIDITY") || is("UIDNEXT"))
            m_watched = 1;
        else if (is("COPYUID"))
            m_watched = 3; // validity, source set, destination set
        else if (is("APPENDUID"))
            m_watched = 2; // validity, UID
        if (m_lineMode == LineMode::code && m_codeWords++ == 0 && is("BADCHARSET") && ++m_badCharsetCodes > 1)
            refuse(Refusal::unreadable);
        m_statusWordEnded = (m_lineToken == 0 && is("+"))
                            || (m_lineToken == 1
                                && (is("OK") || is("NO") || is("BAD") || is("BYE") || is("PREAUTH")));
        if (m_lineToken == 0) {
            m_lineStartsWithStar = is("*");
            if (m_lineStartsWithStar)
                charge(imapCostPerUntaggedAnswer);
        }
        else if (m_lineToken == 1 && m_lineStartsWithStar && is("SEARCH"))
            m_searchLine = true;
        ++m_lineToken;
    }
    m_inToken = false;
    m_tokenLength = 0;
    m_run = 0;
    m_runStarted = false;
    m_tokenOverflows = false;
}

void MailResponseGuard::endLine()
{
    m_lineMode = LineMode::syntax;
    m_lineToken = 0;
    m_lineStartsWithStar = false;
    m_searchLine = false;
    m_watched = 0;
    m_depth = 0;
}

} // namespace pelmar
