// Watches the bytes a mail server sends, as they arrive: bounds what the answer to one
// command may hold, and refuses IMAP numbers that libetpan would silently wrap.
// libetpan allocates a literal's announced size up front, grows a line and a command's
// list of untagged answers without end, and parses every number modulo 2^32: a hostile
// "{4294967295}", an endless line, an endless stream of untagged answers or a UID of
// 4294967297 (read as 1) would otherwise take the program's memory or name another message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmar {

class MailResponseGuard
{
public:
    enum class Protocol { imap, smtp };
    enum class Refusal { none, tooLarge, numberOutOfRange };

    // The response buffer limit: what one IMAP line may hold outside its literals.
    static constexpr std::uint64_t imapLongestLine = 1048576;
    // What the answer to one IMAP command may hold in all (untagged answers, literals and
    // the tagged end): libetpan keeps about four bytes for each byte of a listing.
    static constexpr std::uint64_t imapLargestAnswer = 64ull * 1024 * 1024;
    // RFC 5321 allows 512 bytes a reply line; this leaves real servers a wide margin.
    static constexpr std::uint64_t smtpLongestLine = 16 * 1024;
    static constexpr std::uint64_t smtpLargestReply = 64 * 1024;
    static constexpr std::uint64_t largestUID = 0xFFFFFFFFull;

    explicit MailResponseGuard(Protocol protocol = Protocol::imap);

    // The client sent (part of) a command: what comes next is a new answer, with the
    // whole budget again.
    void commandSent() { m_answerBytes = 0; }
    // What the answers from now on may hold (a part download may hold more than a listing).
    void setAnswerBudget(std::uint64_t bytes) { m_budget = bytes; }
    std::uint64_t answerBudget() const { return m_budget; }

    // Feeds received bytes; false once anything was refused (and from then on).
    bool accept(const char *data, std::size_t size);
    Refusal refusal() const { return m_refusal; }
    bool refused() const { return m_refusal != Refusal::none; }

private:
    void refuse(Refusal why) { m_refusal = why; }
    void takeTokenByte(char c);
    void endToken();
    void endLine();

    Protocol m_protocol;
    std::uint64_t m_budget;
    std::uint64_t m_answerBytes = 0;
    std::uint64_t m_lineLength = 0;
    Refusal m_refusal = Refusal::none;

    // Literals: "{N}" right before a line end announces N bytes of data.
    enum class Literal { text, digits, closed, carriageReturn };
    Literal m_literal = Literal::text;
    std::uint64_t m_literalValue = 0;
    std::uint64_t m_skip = 0; // bytes of the current literal still to come

    // Tokens of an IMAP line, outside literals and quoted strings, for the numbers that
    // must fit 32 bits: after UID, UIDVALIDITY and UIDNEXT, the sets of COPYUID and
    // APPENDUID, and every number of a SEARCH answer.
    static constexpr int keptTokenChars = 12;
    char m_token[keptTokenChars] = {};
    int m_tokenLength = 0;
    bool m_inToken = false;
    bool m_inQuoted = false;
    bool m_escaped = false;
    std::uint64_t m_run = 0;        // the digit run being read, saturating past largestUID
    bool m_runStarted = false;
    bool m_tokenOverflows = false;  // some digit run of this token exceeds largestUID
    int m_lineToken = 0;            // index of the token in its line
    bool m_lineStartsWithStar = false;
    bool m_searchLine = false;
    int m_watched = 0;              // how many of the next tokens hold UIDs
};

} // namespace pelmar
