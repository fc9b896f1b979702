// Watches the bytes a mail server sends: refuses a literal ("{N}" at a line's end) larger
// than the client will hold, and a line longer than the response limit outside literals.
// libetpan allocates a literal's announced size up front and grows a line without end, so
// a hostile "{4294967295}" or an endless line would otherwise take the program's memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmar {

class IMAPLiteralGuard
{
public:
    // Large enough for any attachment a mail server delivers (base64 included).
    static constexpr std::uint64_t largestLiteral = 256ull * 1024 * 1024;
    // The response limit: what one line may hold outside its literals.
    static constexpr std::uint64_t longestLine = 1048576;

    // Feeds received bytes; false once a literal over the limit was announced.
    bool accept(const char *data, std::size_t size);
    bool refused() const { return m_refused; }

private:
    enum class State { text, digits, closed, carriageReturn };
    State m_state = State::text;
    std::uint64_t m_value = 0;
    std::uint64_t m_skip = 0; // bytes of the current literal still to come
    std::uint64_t m_lineLength = 0;
    bool m_refused = false;
};

} // namespace pelmar
