// Watches the bytes a mail server sends, as they arrive: bounds what the answer to one
// command may hold, and refuses IMAP numbers that libetpan would silently wrap.
// libetpan allocates a literal's announced size up front, grows a line and a command's
// list of untagged answers without end, and parses every number modulo 2^32: a hostile
// "{4294967295}", an endless line, an endless stream of untagged answers or a UID of
// 4294967297 (read as 1) would otherwise take the program's memory or name another message.
// libetpan takes more than "{N}" CRLF as a literal: blanks inside the braces and before
// the line end, a bare LF, a minus sign (size 0), and even "{N}" followed by anything else
// (the data then starts right there). Every one of these is counted before libetpan sees
// it. Where the guard cannot be sure what libetpan reads as data and what as syntax (a
// literal not followed by a line end, one inside a response code, a quoted string that
// runs past its line), it stops skipping data and checks every announcement it sees for
// the rest of the connection. libetpan parses nested lists by recursion, one stack frame
// per level: an answer nested thousands deep ends the process, so nesting is bounded too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmar {

class MailResponseGuard
{
public:
    enum class Protocol { imap, smtp };
    // unreadable: an answer libetpan would mishandle in memory (a second BADCHARSET code
    // in one answer: libetpan frees the new list and keeps a pointer to it).
    enum class Refusal { none, tooLarge, numberOutOfRange, unreadable, tooDeep };

    // The response buffer limit: what one IMAP line may hold outside its literals.
    static constexpr std::uint64_t imapLongestLine = 1048576;
    // What the answer to one IMAP command may cost in all (untagged answers, literals and
    // the tagged end). libetpan holds every byte of an answer outside its literals twice
    // until the tagged end (its line buffer and the parsed copy) and adds a structure of
    // up to about a hundred bytes for each word and each untagged answer; a byte of a
    // literal it holds once. So a byte of a literal costs one, any other byte one and a
    // sixteenth (the allocator's rounding), and each word, list and untagged answer the
    // half of its structure below: what libetpan holds for an answer stays within twice
    // the budget whatever its shape (a flood of "* 1 EXISTS" or of one-digit SEARCH
    // numbers would otherwise hold 12 to 50 times its bytes).
    static constexpr std::uint64_t imapLargestAnswer = 64ull * 1024 * 1024;
    static constexpr std::uint64_t imapCostPerWord = 56;
    static constexpr std::uint64_t imapCostPerUntaggedAnswer = 32;
    // RFC 5321 allows 512 bytes a reply line; this leaves real servers a wide margin.
    static constexpr std::uint64_t smtpLongestLine = 16 * 1024;
    static constexpr std::uint64_t smtpLargestReply = 64 * 1024;
    static constexpr std::uint64_t largestUID = 0xFFFFFFFFull;
    // Parentheses open at once within one IMAP line, outside quoted strings and literals.
    // A real body structure is a few levels deep (a message inside a message inside a
    // multipart a handful of times); 20,000 overflow libetpan's stack.
    static constexpr int imapDeepestNesting = 128;

    explicit MailResponseGuard(Protocol protocol = Protocol::imap);

    // The client sent (part of) a command: what comes next is a new answer, with the
    // whole budget again.
    void commandSent()
    {
        m_answerCost = 0;
        m_badCharsetCodes = 0;
    }
    // What the answers from now on may hold (a part download may hold more than a listing).
    void setAnswerBudget(std::uint64_t bytes) { m_budget = bytes; }
    std::uint64_t answerBudget() const { return m_budget; }

    // Feeds received bytes; false once anything was refused (and from then on).
    bool accept(const char *data, std::size_t size);
    Refusal refusal() const { return m_refusal; }
    bool refused() const { return m_refusal != Refusal::none; }

private:
    void refuse(Refusal why) { m_refusal = why; }
    void charge(std::uint64_t cost);
    void takeTokenByte(char c);
    void endToken();
    void endLine();
    // One byte through the literal recogniser; true when it is the line end after "{N}",
    // which announces data rather than ending the line. `received` is this answer's cost
    // up to and including c.
    bool watchLiteral(char c, std::uint64_t received);
    bool announcementFits(std::uint64_t received) const;

    Protocol m_protocol;
    std::uint64_t m_budget;
    std::uint64_t m_answerCost = 0; // this answer's bytes and structures (see imapLargestAnswer)
    std::uint64_t m_syntaxBytes = 0; // bytes outside literals, for their extra sixteenth
    std::uint64_t m_lineLength = 0;
    Refusal m_refusal = Refusal::none;

    // Literals: "{" [blanks] [-] digits [blanks] "}", then blanks and a line end (CRLF
    // or LF) before the data, or anything else, which libetpan takes as the data's start.
    enum class Literal { text, open, digits, beforeClose, closed, carriageReturn };
    Literal m_literal = Literal::text;
    std::uint64_t m_literalValue = 0; // saturates past largestUID
    bool m_literalNegative = false;   // libetpan reads "{-5}" as an empty literal
    std::uint64_t m_skip = 0;         // bytes of the current literal still to come
    // Where libetpan reads text (after a status word or "+"), nothing is a literal; inside
    // a response code ("[BADCHARSET ...]", up to its "]") strings may be literals.
    enum class LineMode { syntax, afterStatus, code, text };
    LineMode m_lineMode = LineMode::syntax;
    // The guard no longer knows data from syntax: nothing is skipped, every announcement
    // anywhere is checked against what is left.
    bool m_unsure = false;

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
    bool m_statusWordEnded = false; // the token just ended is OK, NO, BAD, BYE, PREAUTH or "+"
    int m_codeWords = 0;            // words seen in the current response code
    int m_badCharsetCodes = 0;      // BADCHARSET response codes in this answer
    int m_watched = 0;              // how many of the next tokens hold UIDs
    int m_depth = 0;                // parentheses open in this line's syntax
};

} // namespace pelmar
