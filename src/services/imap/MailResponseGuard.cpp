// Watches the bytes a mail server sends: answers over their budget, lines over the
// response limit, literals announced larger than the budget left, and UIDs past 32 bits.
#include "services/imap/MailResponseGuard.h"

#include <algorithm>
#include <cstring>

namespace pelmar {

namespace {

bool isDelimiter(char c) { return c == ' ' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\r' || c == '\n'; }

} // namespace

MailResponseGuard::MailResponseGuard(Protocol protocol)
    : m_protocol(protocol)
    , m_budget(protocol == Protocol::imap ? imapLargestAnswer : smtpLargestReply)
{
}

bool MailResponseGuard::accept(const char *data, std::size_t size)
{
    if (m_refusal != Refusal::none)
        return false;
    m_answerBytes += size;
    if (m_answerBytes > m_budget) {
        refuse(Refusal::tooLarge);
        return false;
    }
    const std::uint64_t longestLine = m_protocol == Protocol::imap ? imapLongestLine : smtpLongestLine;
    for (std::size_t i = 0; i < size && m_refusal == Refusal::none; ++i) {
        if (m_skip > 0) {
            // A literal's own bytes are data, never syntax: skip them whole.
            const std::uint64_t step = std::min<std::uint64_t>(m_skip, size - i);
            m_skip -= step;
            i += step - 1;
            continue;
        }
        const char c = data[i];
        if (c == '\n') {
            m_lineLength = 0;
        } else if (++m_lineLength > longestLine) {
            refuse(Refusal::tooLarge);
            break;
        }
        if (m_protocol != Protocol::imap)
            continue;

        bool literalStarts = false;
        switch (m_literal) {
        case Literal::text:
            if (c == '{') {
                m_literal = Literal::digits;
                m_literalValue = 0;
            }
            break;
        case Literal::digits:
            if (c >= '0' && c <= '9') {
                // Saturates: only whether it exceeds the budget matters.
                m_literalValue = std::min<std::uint64_t>(m_literalValue * 10 + std::uint64_t(c - '0'), m_budget + 1);
            } else if (c == '}') {
                m_literal = Literal::closed;
            } else {
                m_literal = c == '{' ? Literal::digits : Literal::text;
                m_literalValue = 0;
            }
            break;
        case Literal::closed:
            m_literal = c == '\r' ? Literal::carriageReturn : c == '{' ? Literal::digits : Literal::text;
            m_literalValue = c == '{' ? 0 : m_literalValue;
            break;
        case Literal::carriageReturn:
            if (c == '\n') {
                // libetpan allocates the announced size at once: refuse before it does.
                if (m_literalValue > m_budget - std::min(m_budget, m_answerBytes - (size - i - 1)))
                    refuse(Refusal::tooLarge);
                m_skip = m_literalValue;
                literalStarts = true;
            }
            m_literal = c == '{' ? Literal::digits : Literal::text;
            m_literalValue = 0;
            break;
        }

        if (m_inQuoted) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inQuoted = false;
            if (c != '\n')
                continue;
            m_inQuoted = false; // a quoted string never spans lines: do not stay inside one
        } else if (c == '"' && !m_inToken) {
            m_inQuoted = true;
            m_inToken = true; // a quoted string is one token, never a number
            continue;
        }

        if (isDelimiter(c)) {
            endToken();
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
        if (m_lineToken == 0)
            m_lineStartsWithStar = is("*");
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
    m_lineToken = 0;
    m_lineStartsWithStar = false;
    m_searchLine = false;
    m_watched = 0;
}

} // namespace pelmar
