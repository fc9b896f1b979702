// Watches the bytes an IMAP server sends for literals ("{N}" at a line's end) and refuses
// one larger than the client will hold: libetpan allocates a literal's announced size up
// front, so a hostile "{4294967295}" would otherwise take the program's memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmar {

class IMAPLiteralGuard
{
public:
    // Large enough for any attachment a mail server delivers (base64 included).
    static constexpr std::uint64_t largestLiteral = 256ull * 1024 * 1024;

    // Feeds received bytes; false once a literal over the limit was announced.
    bool accept(const char *data, std::size_t size);
    bool refused() const { return m_refused; }

private:
    enum class State { text, digits, closed, carriageReturn };
    State m_state = State::text;
    std::uint64_t m_value = 0;
    std::uint64_t m_skip = 0; // bytes of the current literal still to come
    bool m_refused = false;
};

} // namespace pelmar
