// Tests of reading raw MIME parameters: RFC 2231 extended values and continuations, the
// plain form beside them, and pieces that belong to no value.
#include "support/mime/MIMEParameters.h"

#include <gtest/gtest.h>

using pelmar::MIMEParameter;
using pelmar::MIMEParameters;
using namespace Qt::StringLiterals;

namespace {

// One table row: a raw parameter list and what reading "filename" from it must give. The list is a
// QList, not a map, because order and duplicates matter: first_of_a_repeated_piece holds
// filename*0 twice and expects the earlier "a" to win.
struct ParameterCase
{
    // Also becomes the suffix of the generated test name, so it has to be unique in the table and
    // made of letters, digits and underscores only, or GoogleTest rejects the suite.
    const char *name;
    QList<MIMEParameter> parameters;
    // std::nullopt means that no value was found at all, which is not the same as an empty string.
    std::optional<QString> expected; // of "filename"
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParameterCase. Without it a failing row would be printed as raw object bytes.
void PrintTo(const ParameterCase &c, std::ostream *os) { *os << c.name; }

class MIMEParametersTable : public ::testing::TestWithParam<ParameterCase>
{};

TEST_P(MIMEParametersTable, ReadsFilename)
{
    const ParameterCase &c = GetParam();
    // Whole optionals are compared, so a missing value and a wrong text both fail here without a
    // dereference.
    EXPECT_EQ(MIMEParameters::value(c.parameters, "filename"), c.expected) << c.name;
}

// "Протокол совещания.pdf" percent-encoded as mailers write it.
const QByteArray kMinutesEncoded =
    "%D0%9F%D1%80%D0%BE%D1%82%D0%BE%D0%BA%D0%BE%D0%BB%20%D1%81%D0%BE%D0%B2%D0%B5%D1%89%D0%B0%D0%BD%D0%B8%D1%8F.pdf";
// The decoded form of kMinutesEncoded. The split row spells the same bytes in two pieces and cuts
// the letter "с" (D1 81) after D1, so decoding each piece by itself could not give this text.
const QString kMinutes = u"Протокол совещания.pdf"_s;

// An extended value normally beats the plain one, and an incomplete one still does: with pieces 0
// and 2 the result is "first", although a plain "filename" is present. The plain form is used when
// the extended one can't be decoded, or when there is no piece 0; "*00" does not count as one. A
// percent sign without two hex digits stays as text, so "100%25 %G1 50%" gives "100% %G1 50%". The
// last argument turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    MIMEParametersCases, MIMEParametersTable,
    ::testing::Values(
        ParameterCase{"plain", {{"filename", "report.pdf"}}, u"report.pdf"_s},
        ParameterCase{"absent", {{"name", "report.pdf"}, {"size", "12"}}, std::nullopt},
        ParameterCase{"extended", {{"filename*", "utf-8''" + kMinutesEncoded}}, kMinutes},
        ParameterCase{"extended_with_language", {{"filename*", "UTF-8'ru'" + kMinutesEncoded}}, kMinutes},
        ParameterCase{"name_case_ignored", {{"FileName*", "utf-8''" + kMinutesEncoded}}, kMinutes},
        // Continuations are joined as bytes: a character may be split between two pieces.
        ParameterCase{"continuations_split_inside_a_character",
                      {{"filename*0*", "utf-8''%D0%9F%D1%80%D0%BE%D1%82%D0%BE%D0%BA%D0%BE%D0%BB%20%D1"},
                       {"filename*1*", "%81%D0%BE%D0%B2%D0%B5%D1%89%D0%B0%D0%BD%D0%B8%D1%8F.pdf"}},
                      kMinutes},
        ParameterCase{"continuations_in_any_order",
                      {{"filename*2", ".pdf"}, {"filename*0*", "utf-8''%D0%9F%D1%80"}, {"filename*1*", "%D0%BE"}},
                      u"Про.pdf"_s},
        // The example of RFC 2231 itself, literal and encoded pieces mixed.
        ParameterCase{"rfc_example",
                      {{"filename*0*", "us-ascii'en'This%20is%20even%20more%20"},
                       {"filename*1*", "%2A%2A%2Afun%2A%2A%2A%20"},
                       {"filename*2", "isn't it!"}},
                      u"This is even more ***fun*** isn't it!"_s},
        ParameterCase{"literal_continuations", {{"filename*0", "long "}, {"filename*1", "name.txt"}}, u"long name.txt"_s},
        ParameterCase{"empty_charset_and_language",
                      {{"filename*0*", "''attached%2E"}, {"filename*1*", "%62"}, {"filename*2", "at"}},
                      u"attached.bat"_s},
        ParameterCase{"other_charset", {{"filename*", "koi8-r''%C6%CF%D4%CF.JPG"}}, u"фото.JPG"_s},
        ParameterCase{"extended_wins_over_plain",
                      {{"filename", "Protokol.pdf"}, {"filename*", "utf-8''" + kMinutesEncoded}}, kMinutes},
        ParameterCase{"unknown_charset_leaves_the_plain_form",
                      {{"filename", "Protokol.pdf"}, {"filename*", "x-unknown''%C6%CF"}}, u"Protokol.pdf"_s},
        ParameterCase{"unreadable_utf8_leaves_the_plain_form",
                      {{"filename*", "utf-8''%C3"}, {"filename", "Protokol.pdf"}}, u"Protokol.pdf"_s},
        ParameterCase{"unlabelled_bytes_read_as_windows_1252", {{"filename*", "''Caf%E9.txt"}}, u"Café.txt"_s},
        ParameterCase{"stray_percent_kept", {{"filename*", "utf-8''100%25 %G1 50%"}}, u"100% %G1 50%"_s},
        // Pieces after a gap, repeated pieces and numbers with leading zeros are no part of
        // the value.
        ParameterCase{"gap_ends_the_value",
                      {{"filename*0", "first"}, {"filename*2", "third"}, {"filename", "plain"}}, u"first"_s},
        ParameterCase{"first_of_a_repeated_piece",
                      {{"filename*0", "a"}, {"filename*0", "evil"}, {"filename*1", "b"}}, u"ab"_s},
        ParameterCase{"leading_zero_is_another_parameter", {{"filename*00", "x"}, {"filename", "plain"}}, u"plain"_s},
        ParameterCase{"no_piece_zero_leaves_the_plain_form", {{"filename*1*", "%41"}, {"filename", "plain"}},
                      u"plain"_s},
        ParameterCase{"longer_names_are_other_parameters", {{"filenames", "x"}, {"filename*x", "y"}}, std::nullopt}),
    [](const ::testing::TestParamInfo<ParameterCase> &info) { return std::string(info.param.name); });

// "filename" ends in "name", and only "name" has an extended form here. Matching by suffix, or
// preferring any extended value in the list, would return the wrong one of the two.
TEST(MIMEParametersTest, NameAndFilenameAreTwoParameters)
{
    const QList<MIMEParameter> parameters = {{"name*", "utf-8''%D0%9F.pdf"}, {"filename", "other.pdf"}};
    EXPECT_EQ(MIMEParameters::value(parameters, "name"), u"П.pdf"_s);
    EXPECT_EQ(MIMEParameters::value(parameters, "filename"), u"other.pdf"_s);
}

} // namespace
