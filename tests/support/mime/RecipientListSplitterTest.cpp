// The quote-aware recipient splitter shared by relay and SMTP sending: separators, quotes,
// trimming, empty pieces and line breaks, as a table of cases.
#include "support/mime/RecipientListSplitter.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

struct SplitCase
{
    // Also becomes part of the test's name, see the generator below the table.
    const char *name;
    QString text;
    // The expected pieces, in the order of the input.
    QList<QString> pieces;
};

class RecipientListSplitterTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(RecipientListSplitterTest, Splits)
{
    EXPECT_EQ(RecipientListSplitter::split(GetParam().text), GetParam().pieces);
}

// A comma or semicolon separates only outside straight double quotes, and a quote that is never
// closed protects everything up to the end. Pieces are trimmed, Unicode spaces included, and empty
// ones dropped, so "ada ; grace ,," gives two. A line break is no separator: it vanishes at the
// edge of a piece but stays inside one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientListSplitterTest,
    ::testing::Values(
        SplitCase{"empty", "", {}},
        SplitCase{"blanks only", " \t ", {}},
        SplitCase{"one address", "ada@example.com", {"ada@example.com"}},
        SplitCase{"semicolon and trailing commas", "  ada@example.com ; grace@example.com ,,  ",
                  {"ada@example.com", "grace@example.com"}},
        SplitCase{"quoted comma stays", R"("Lovelace, Ada" <ada@example.com>, grace@example.com)",
                  {R"("Lovelace, Ada" <ada@example.com>)", "grace@example.com"}},
        SplitCase{"quoted semicolon stays", R"("A; B" <ab@example.com>;c@example.com)",
                  {R"("A; B" <ab@example.com>)", "c@example.com"}},
        SplitCase{"unbalanced quote keeps the rest", R"(a@example.com, "Open, b@example.com; c@example.com)",
                  {"a@example.com", R"("Open, b@example.com; c@example.com)"}},
        SplitCase{"typographic quotes do nothing", QString::fromUtf8("“Smith, J” <j@example.com>"),
                  {QString::fromUtf8("“Smith"), QString::fromUtf8("J” <j@example.com>")}},
        SplitCase{"unicode spaces trimmed", QString::fromUtf8("\u00a0a@example.com\u2003,\u3000b@example.com"),
                  {"a@example.com", "b@example.com"}},
        SplitCase{"one per line", "a@example.com,\nb@example.com\r\n", {"a@example.com", "b@example.com"}},
        SplitCase{"inner blanks kept", "Ada  Lovelace <ada@example.com>", {"Ada  Lovelace <ada@example.com>"}},
        SplitCase{"line break inside kept for the caller to refuse", "a@example.com\r\nBcc: x@example.com",
                  {"a@example.com\r\nBcc: x@example.com"}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) {
        // GoogleTest accepts only letters, digits and underscores here, so "one address" becomes
        // "one_address". Case names must still differ after this replacement.
        std::string name = info.param.name;
        for (char &c : name) {
            // The cast matters because isalnum() is undefined for negative values, which a plain
            // char can have.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(RecipientListSplitterSendingTest, PiecesWithALineBreakInsideAreRefused)
{
    // The line break follows the separator, so trimming removes it and nothing is left to refuse.
    EXPECT_EQ(RecipientListSplitter::splitForSending("a@example.com;\n b@example.com"),
              (QList<QString>{"a@example.com", "b@example.com"}));
    // A break inside a piece could start a header line of its own, as "Bcc:" does here. A bare
    // line feed, U+2028 and a break within quotes are refused just the same.
    for (const QString &text : {QString("a@example.com\r\nBcc: x@example.com"), QString("a@ex\nample.com"),
                                QString::fromUtf8("a@example.com\u2028b"), QString("\"Name\n\" <a@example.com>")}) {
        EXPECT_TRUE(RecipientListSplitter::containsLineBreak(text));
        EXPECT_THROW(RecipientListSplitter::splitForSending(text), RecipientLineBreakError);
    }
    // A tab is white space but does not end a line.
    EXPECT_FALSE(RecipientListSplitter::containsLineBreak("a@example.com\tb"));
}

} // namespace
