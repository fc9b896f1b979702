// Watches the bytes a mail server sends: literals over the size limit and lines over the
// response limit are refused.
#include "services/imap/IMAPLiteralGuard.h"

#include <algorithm>

namespace pelmar {

bool IMAPLiteralGuard::accept(const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size && !m_refused; ++i) {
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
            m_refused = true;
            break;
        }
        switch (m_state) {
        case State::text:
            if (c == '{') {
                m_state = State::digits;
                m_value = 0;
            }
            break;
        case State::digits:
            if (c >= '0' && c <= '9') {
                // Saturates: only whether it exceeds the limit matters.
                m_value = std::min<std::uint64_t>(m_value * 10 + std::uint64_t(c - '0'), largestLiteral + 1);
            } else if (c == '}') {
                m_state = State::closed;
            } else {
                m_state = c == '{' ? State::digits : State::text;
                m_value = 0;
            }
            break;
        case State::closed:
            m_state = c == '\r' ? State::carriageReturn : c == '{' ? State::digits : State::text;
            m_value = c == '{' ? 0 : m_value;
            break;
        case State::carriageReturn:
            if (c == '\n') {
                if (m_value > largestLiteral)
                    m_refused = true;
                m_skip = m_value;
            }
            m_state = c == '{' ? State::digits : State::text;
            m_value = 0;
            break;
        }
    }
    return !m_refused;
}

} // namespace pelmar
