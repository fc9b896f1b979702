// Tests of the JSON codec: strict reading with key paths, exact number and date round
// trips, and the base64 and UUID forms.
#include "platform/JsonCodec.h"

#include <gtest/gtest.h>

#include <functional>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace pelmar {

// Checks the codec through sample types that describe themselves with fromJson and toJson, plus
// bare lists and maps. Most decoding tests start from one valid document and change a single key,
// so a failure can be tied to that key's path. Tables of cases cover failures, doubles, base64 and
// UUIDs; their encode tests compare exact text or decode the output again. The last test covers
// takeStringMember, which cuts one string out of a raw document without decoding it.
enum class CodecTestShade { light, dark };

// Writing uses this function and reading uses fromRawValue below, so their texts must match. The
// overload sits beside the enumeration in the same namespace, where a call from a template can
// find it by argument.
QString rawValue(CodecTestShade shade) { return shade == CodecTestShade::light ? QStringLiteral("light") : QStringLiteral("dark"); }

// The comparison is exact, so "Dark" gives no value, and the codec must turn that into an error at
// the key. The specialization has to be declared before the first decode that uses it.
template <>
std::optional<CodecTestShade> fromRawValue<CodecTestShade>(QStringView raw)
{
    if (raw == u"light")
        return CodecTestShade::light;
    if (raw == u"dark")
        return CodecTestShade::dark;
    return std::nullopt;
}

namespace {

struct Item
{
    QString name;
    qint64 size = 0;

    // A braced list is evaluated from left to right, so name is read before size, and an object
    // lacking both is reported for its name.
    static Item fromJson(const json::ObjectReader &r) { return {r.required<QString>(u"name"), r.required<qint64>(u"size")}; }
    QJsonObject toJson() const { return json::ObjectWriter().set("name", name).set("size", size).object(); }
    friend bool operator==(const Item &, const Item &) = default;
};

// One field of every kind the codec supports.
struct Sample
{
    QString text;
    bool flag = false;
    int count = 0;
    // Held in 64 bits because the sample value does not fit a double exactly.
    qint64 big = 0;
    double ratio = 0;
    Date when;
    QByteArray bytes;
    QUuid uuid;
    CodecTestShade shade = CodecTestShade::light;
    QList<Item> items;
    QMap<QString, int> counts;
    // The one field that may be missing or null in the document.
    std::optional<QString> note;

    static Sample fromJson(const json::ObjectReader &r)
    {
        // The fields are read one by one, and the first that fails throws. The failure table
        // relies on this order: its document for an integer beyond 64 bits ends after "big", yet
        // the error must name "big" and not the missing "ratio".
        Sample s;
        s.text = r.required<QString>(u"text");
        s.flag = r.required<bool>(u"flag");
        s.count = r.required<int>(u"count");
        s.big = r.required<qint64>(u"big");
        s.ratio = r.required<double>(u"ratio");
        s.when = r.required<Date>(u"when");
        s.bytes = r.required<QByteArray>(u"bytes");
        s.uuid = r.required<QUuid>(u"uuid");
        s.shade = r.required<CodecTestShade>(u"shade");
        s.items = r.required<QList<Item>>(u"items");
        s.counts = r.required<QMap<QString, int>>(u"counts");
        s.note = r.optional<QString>(u"note");
        return s;
    }
    // Mirrors fromJson key by key. setOptional leaves the key out when the optional holds nothing.
    QJsonObject toJson() const
    {
        return json::ObjectWriter()
            .set("text", text)
            .set("flag", flag)
            .set("count", count)
            .set("big", big)
            .set("ratio", ratio)
            .set("when", when)
            .set("bytes", bytes)
            .set("uuid", uuid)
            .set("shade", shade)
            .set("items", items)
            .set("counts", counts)
            .setOptional("note", note)
            .object();
    }
    // Compares each field, so a new member joins the round-trip check without a change here.
    friend bool operator==(const Sample &, const Sample &) = default;
};

// Holds the eleven required keys and leaves out "note". The number under "big" is written as text
// here so that it reaches the parser digit by digit.
const char *validSample = R"({"text":"hi","flag":true,"count":3,"big":9007199254740993,"ratio":0.5,)"
                          R"("when":100.25,"bytes":"AAEC","uuid":"9D54B9CB-3C54-4A9C-8E45-47232FC8557A",)"
                          R"("shade":"dark","items":[{"name":"a","size":1},{"name":"b","size":2},{"name":"c","size":3}],)"
                          R"("counts":{"x":1}})";

QJsonObject validSampleObject()
{
    return QJsonDocument::fromJson(validSample).object();
}

// insert() replaces a key that exists and adds one that doesn't, so the same helper serves for
// "note", which the sample lacks.
QByteArray withValue(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validSampleObject();
    object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Removing a key that isn't there changes nothing, so without("note") is simply the valid sample.
QByteArray without(const QString &key)
{
    QJsonObject object = validSampleObject();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(JsonCodecDecode, ValidSampleReadsEveryField)
{
    const Sample s = json::decode<Sample>(validSample);
    EXPECT_EQ(s.text, "hi");
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.big, 9007199254740993LL); // 2^53 + 1: not representable as a double
    EXPECT_EQ(s.ratio, 0.5);
    // 100.25 is exact in binary, so plain equality is enough.
    EXPECT_EQ(s.when.secondsSinceReferenceDate, 100.25);
    // The length is given because the first byte is zero and would otherwise end the text at once.
    EXPECT_EQ(s.bytes, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(s.uuid, QUuid(QStringLiteral("9D54B9CB-3C54-4A9C-8E45-47232FC8557A")));
    EXPECT_EQ(s.shade, CodecTestShade::dark);
    // An assertion, because the next check indexes into the list.
    ASSERT_EQ(s.items.size(), 3);
    EXPECT_EQ(s.items[2].size, 3);
    EXPECT_EQ(s.counts.value("x"), 1);
    EXPECT_FALSE(s.note.has_value());
}

// An empty expectedPath means that the document as a whole is wrong, not one key. The friend
// PrintTo makes GoogleTest show the label instead of the raw bytes.
struct DecodeFailure
{
    const char *label;
    QByteArray json;
    QString expectedPath;
    friend void PrintTo(const DecodeFailure &c, std::ostream *os) { *os << c.label; }
};

class JsonCodecDecodeFailure : public testing::TestWithParam<DecodeFailure>
{
};

TEST_P(JsonCodecDecodeFailure, FailsNamingTheKey)
{
    const DecodeFailure &c = GetParam();
    try {
        json::decode<Sample>(c.json);
        FAIL() << c.label << " decoded";
    } catch (const json::DecodeError &error) {
        EXPECT_EQ(error.path(), c.expectedPath) << c.label << ": " << error.what();
        // Every text contains the empty string, so the check would prove nothing for errors
        // without a path.
        if (!c.expectedPath.isEmpty()) {
            EXPECT_TRUE(error.message().contains(c.expectedPath)) << error.what();
        }
    }
}

// Each entry breaks one rule, and the label names it. The integer limits are tested just past the
// edge: 2147483648 is 2^31, one more than an int holds, and 18446744073709551616 is 2^64. Indexes
// in paths count from zero, so "items[1].size" is the second item, the one written without its
// size. The last three are wrong as whole documents and therefore expect an empty path.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonCodecDecodeFailure,
    testing::Values(
        DecodeFailure{"missing required key", without("text"), "text"},
        DecodeFailure{"null required key", withValue("flag", QJsonValue::Null), "flag"},
        DecodeFailure{"number for a Boolean", withValue("flag", 1), "flag"},
        DecodeFailure{"text for a Boolean", withValue("flag", "true"), "flag"},
        DecodeFailure{"number for a text", withValue("text", 5), "text"},
        DecodeFailure{"fraction for an integer", withValue("count", 1.5), "count"},
        DecodeFailure{"text for an integer", withValue("count", "3"), "count"},
        DecodeFailure{"int beyond 32 bits", withValue("count", qint64(2147483648LL)), "count"},
        DecodeFailure{"integer beyond 64 bits", R"({"text":"hi","flag":true,"count":3,"big":18446744073709551616})", "big"},
        DecodeFailure{"text for a number", withValue("ratio", "0.5"), "ratio"},
        DecodeFailure{"text for a date", withValue("when", "2024-01-01T00:00:00Z"), "when"},
        DecodeFailure{"unknown enumeration text", withValue("shade", "Dark"), "shade"},
        DecodeFailure{"number for an enumeration", withValue("shade", 1), "shade"},
        DecodeFailure{"object for an array", withValue("items", QJsonObject()), "items"},
        DecodeFailure{"nested missing key",
                      withValue("items", QJsonArray{QJsonObject{{"name", "a"}, {"size", 1}}, QJsonObject{{"name", "b"}},
                                                    QJsonObject{{"name", "c"}, {"size", 3}}}),
                      "items[1].size"},
        DecodeFailure{"nested wrong type",
                      withValue("items", QJsonArray{QJsonObject{{"name", "a"}, {"size", 1}}, QJsonObject{{"name", "b"}, {"size", 2}},
                                                    QJsonObject{{"name", "c"}, {"size", 2.5}}}),
                      "items[2].size"},
        DecodeFailure{"null element", withValue("items", QJsonArray{QJsonValue::Null}), "items[0]"},
        DecodeFailure{"map value of wrong type", withValue("counts", QJsonObject{{"x", "one"}}), "counts.x"},
        DecodeFailure{"optional of wrong type", withValue("note", 3), "note"},
        DecodeFailure{"malformed JSON", "{\"text\":", ""},
        DecodeFailure{"empty input", "", ""},
        DecodeFailure{"array where an object is expected", "[1,2]", ""}));

TEST(JsonCodecDecode, OptionalKeyAbsentOrNullReadsAsNoValue)
{
    EXPECT_FALSE(json::decode<Sample>(without("note")).note.has_value());
    // An explicit null reads the same as a missing key for an optional, while the failure table
    // shows that a required key refuses it.
    EXPECT_FALSE(json::decode<Sample>(withValue("note", QJsonValue::Null)).note.has_value());
    EXPECT_EQ(json::decode<Sample>(withValue("note", "n")).note, QString("n"));
}

TEST(JsonCodecDecode, IntegersAcceptWholeNumbersWrittenAsDoubles)
{
    EXPECT_EQ(json::decode<Sample>(withValue("count", 7.0)).count, 7);
    // Written out by hand because building it from a QJsonValue would lose the exponent form; 1e2
    // must read as the integer 100.
    EXPECT_EQ(json::decode<Sample>(R"({"text":"","flag":true,"count":1e2,"big":-5,"ratio":1,"when":0,"bytes":"",)"
                                   R"("uuid":"9D54B9CB-3C54-4A9C-8E45-47232FC8557A","shade":"light","items":[],"counts":{}})")
                  .count,
              100);
    const qint64 min = std::numeric_limits<qint64>::min();
    const qint64 max = std::numeric_limits<qint64>::max();
    EXPECT_EQ(json::decode<Sample>(withValue("big", min)).big, min);
    // On a detour through double this maximum, 2^63 - 1, would round up to 2^63 and fall out of
    // range, so the test shows that integers stay integers.
    EXPECT_EQ(json::decode<Sample>(withValue("big", max)).big, max);
    EXPECT_EQ(json::decode<Sample>(withValue("count", std::numeric_limits<int>::min())).count, std::numeric_limits<int>::min());
}

TEST(JsonCodecEncode, WritesEveryFieldAndOmitsEmptyOptionals)
{
    Sample s = json::decode<Sample>(validSample);
    const QJsonObject written = QJsonDocument::fromJson(json::encode(s)).object();
    EXPECT_FALSE(written.contains("note"));
    // Twelve fields less the empty note.
    EXPECT_EQ(written.size(), 11);
    EXPECT_EQ(written.value("uuid").toString(), "9D54B9CB-3C54-4A9C-8E45-47232FC8557A");
    EXPECT_EQ(written.value("shade").toString(), "dark");
    EXPECT_EQ(json::decode<Sample>(json::encode(s)), s);

    // The optional now holds a value, although that value is a null string, so the key must be
    // written. Presence is decided by the optional, not by the text.
    s.note = QString();
    EXPECT_TRUE(QJsonDocument::fromJson(json::encode(s)).object().contains("note"));
}

TEST(JsonCodecEncode, OutputIsCompactWithSortedKeys)
{
    QMap<QString, int> map{{"b", 2}, {"a", 1}, {"c", 3}};
    // The whole output is compared, so an added space or a different key order would fail.
    EXPECT_EQ(json::encode(map), QByteArray(R"({"a":1,"b":2,"c":3})"));
}

TEST(JsonCodecEncode, NonFiniteNumbersAndDatesAreRefused)
{
    // JSON has no notation for NaN or infinity, so encoding must throw rather than write something
    // a reader would misread.
    EXPECT_THROW(json::encode(QList<double>{std::numeric_limits<double>::quiet_NaN()}), json::EncodeError);
    EXPECT_THROW(json::encode(QList<double>{std::numeric_limits<double>::infinity()}), json::EncodeError);
    // A date is written as its number of seconds, so the same rule applies to it.
    EXPECT_THROW(json::encode(QList<Date>{Date{-std::numeric_limits<double>::infinity()}}), json::EncodeError);
}

class JsonCodecDoubleRoundTrip : public testing::TestWithParam<double>
{
};

TEST_P(JsonCodecDoubleRoundTrip, IsBitExact)
{
    const double value = GetParam();
    // The value travels in a list of one, because a QJsonDocument has an array or an object at its
    // top.
    const QByteArray text = json::encode(QList<double>{value});
    const double back = json::decode<QList<double>>(text).at(0);
    // Comparing the bits is stricter than ==, which would accept a zero of the other sign.
    EXPECT_EQ(std::bit_cast<quint64>(back), std::bit_cast<quint64>(value)) << text.constData();

    // The same number goes through Date as well, so the date path may not round either.
    const Date date = Date::fromSecondsSinceReferenceDate(value);
    const Date dateBack = json::decode<QList<Date>>(json::encode(QList<Date>{date})).at(0);
    EXPECT_EQ(std::bit_cast<quint64>(dateBack.secondsSinceReferenceDate), std::bit_cast<quint64>(value));
}

// The values sit where conversions tend to lose bits: 5e-324 is the smallest subnormal and DBL_MIN
// the smallest normal double. 9007199254740993.0 is already rounded to 9007199254740992 by the C++
// compiler, so the test is about that double. 9.2233720368547758e18 is 2^63, the first whole
// number too large for qint64, and 1e23 has no exact double. Negative zero is left to a test of
// its own.
INSTANTIATE_TEST_SUITE_P(Table, JsonCodecDoubleRoundTrip,
                         testing::Values(0.0, 0.1, 1e-300, 7.234567890123e8, 1.0 / 3.0, 123456789.123456789, 5e-324,
                                         DBL_MIN, DBL_MAX, -DBL_MAX, 9007199254740993.0, 1e20, 9.2233720368547758e18,
                                         -7.5e8, 7.6e8 + 0.000123, 2.5e-5, 1e22, 1e23));

TEST(JsonCodecDoubleRoundTripText, NegativeZeroReadsBackAsAnEqualZero)
{
    // Qt stores whole doubles as integers, which have no negative zero; the value still
    // compares equal, which is all a date or amount needs.
    EXPECT_EQ(json::decode<QList<double>>(json::encode(QList<double>{-0.0})).at(0), 0.0);
}

TEST(JsonCodecDoubleRoundTripText, ShortestFormIsWritten)
{
    // The shortest text that reads back to the same bits, as other JSON writers produce it.
    EXPECT_EQ(json::encode(QList<double>{0.1}), QByteArray("[0.1]"));
    // The digits come out plain, without an exponent, although the literal here uses one.
    EXPECT_EQ(json::encode(QList<double>{7.234567890123e8}), QByteArray("[723456789.0123]"));
}

// The field bytes matters only where valid is true; refused texts leave it empty.
struct Base64Case
{
    const char *text;
    bool valid;
    QByteArray bytes;
    friend void PrintTo(const Base64Case &c, std::ostream *os) { *os << c.text; }
};

class JsonCodecBase64 : public testing::TestWithParam<Base64Case>
{
};

TEST_P(JsonCodecBase64, ReadsOnlyPaddedStandardBase64)
{
    const Base64Case &c = GetParam();
    // The text goes between the quotes as it stands, so the characters backslash and n in the
    // table form a JSON escape, and the base64 reader is given a real line break.
    const QByteArray document = QByteArray("[\"") + c.text + "\"]";
    if (c.valid) {
        EXPECT_EQ(json::decode<QList<QByteArray>>(document).at(0), c.bytes) << c.text;
    } else {
        EXPECT_THROW(json::decode<QList<QByteArray>>(document), json::DecodeError) << c.text;
    }
}

// "YQ==" is one byte and "YWI=" two, so the padding must fill the group of four exactly; one sign
// too few or too many is refused. "+/+/" is the bit groups 62, 63, 62, 63, which make the bytes fb
// ff bf. "-_-_" spells the same bits in the URL alphabet and is refused, as are spaces, line
// breaks and padding inside the text.
INSTANTIATE_TEST_SUITE_P(Table, JsonCodecBase64,
                         testing::Values(Base64Case{"", true, QByteArray()}, Base64Case{"YQ==", true, "a"},
                                         Base64Case{"YWI=", true, "ab"}, Base64Case{"YWJj", true, "abc"},
                                         Base64Case{"+/+/", true, QByteArray("\xfb\xff\xbf", 3)},
                                         Base64Case{"YQ", false, {}}, Base64Case{"YQ=", false, {}},
                                         Base64Case{"YQ===", false, {}}, Base64Case{"Y===", false, {}},
                                         Base64Case{"Y=Q=", false, {}}, Base64Case{"YW I=", false, {}},
                                         Base64Case{"YQ==\\n", false, {}}, Base64Case{"-_-_", false, {}},
                                         Base64Case{"YW*=", false, {}}, Base64Case{"====", false, {}}));

TEST(JsonCodecBase64Write, UsesPaddingAndNoLineBreaks)
{
    // 100 bytes become 136 characters, longer than the 76 at which MIME-style encoders break the
    // line.
    const QByteArray big(100, 'x');
    const QJsonArray written = QJsonDocument::fromJson(json::encode(QList<QByteArray>{"a", big})).array();
    EXPECT_EQ(written.at(0).toString(), "YQ==");
    EXPECT_FALSE(written.at(1).toString().contains('\n'));
    EXPECT_EQ(json::decode<QList<QByteArray>>(json::encode(QList<QByteArray>{big})).at(0), big);
}

// No expected value is stored, because the valid entries all spell the same UUID.
struct UuidCase
{
    const char *text;
    bool valid;
    friend void PrintTo(const UuidCase &c, std::ostream *os) { *os << c.text; }
};

class JsonCodecUuid : public testing::TestWithParam<UuidCase>
{
};

TEST_P(JsonCodecUuid, ReadsOnlyTheBareCanonicalForm)
{
    const UuidCase &c = GetParam();
    const QByteArray document = QByteArray("[\"") + c.text + "\"]";
    if (c.valid) {
        // The expected value is fixed, so a new valid entry has to be another spelling of this
        // UUID.
        EXPECT_EQ(json::decode<QList<QUuid>>(document).at(0), QUuid(QStringLiteral("9D54B9CB-3C54-4A9C-8E45-47232FC8557A")));
    } else {
        EXPECT_THROW(json::decode<QList<QUuid>>(document), json::DecodeError) << c.text;
    }
}

// Both letter cases are read. QUuid's own parser also takes braces, so the codec has to be
// stricter than Qt. The other entries change one thing each: no dashes, a digit too few or too
// many, an underscore for a dash, a letter that is not hexadecimal, a leading space.
INSTANTIATE_TEST_SUITE_P(Table, JsonCodecUuid,
                         testing::Values(UuidCase{"9D54B9CB-3C54-4A9C-8E45-47232FC8557A", true},
                                         UuidCase{"9d54b9cb-3c54-4a9c-8e45-47232fc8557a", true},
                                         UuidCase{"{9D54B9CB-3C54-4A9C-8E45-47232FC8557A}", false},
                                         UuidCase{"9D54B9CB3C544A9C8E4547232FC8557A", false},
                                         UuidCase{"9D54B9CB-3C54-4A9C-8E45-47232FC8557", false},
                                         UuidCase{"9D54B9CB-3C54-4A9C-8E45-47232FC8557AA", false},
                                         UuidCase{"9D54B9CB-3C54-4A9C-8E45_47232FC8557A", false},
                                         UuidCase{"9D54B9CG-3C54-4A9C-8E45-47232FC8557A", false},
                                         UuidCase{" 9D54B9CB-3C54-4A9C-8E45-47232FC8557A", false},
                                         UuidCase{"", false}));

TEST(JsonCodecUuidWrite, IsUpperCaseWithoutBraces)
{
    // The source is braced and lower case, as QUuid::toString() writes by default, so the form
    // expected below must come from the encoder.
    const QUuid uuid(QStringLiteral("{9d54b9cb-3c54-4a9c-8e45-47232fc8557a}"));
    EXPECT_EQ(json::encode(QList<QUuid>{uuid}), QByteArray(R"(["9D54B9CB-3C54-4A9C-8E45-47232FC8557A"])"));
}

} // namespace pelmar

using namespace pelmar;

TEST(JsonCodecPaths, NestedContainersNameTheWholePath)
{
    struct Case {
        const char *label;
        // Each case decodes into a different type, so the call is wrapped in a function to fit
        // into one table.
        std::function<void()> decode;
        QString expectedPath;
    };
    // A list element adds its index in brackets, and a key is copied without escaping. So "b.c[1]"
    // is one key with a dot in it, and in "[0][0]" the first part is a key and the second an
    // index. A path is meant for reading and can't be parsed back without doubt.
    const Case cases[] = {
        {"list of lists", [] { json::decode<QList<QList<int>>>("[[1],[2,\"x\"]]"); }, "[1][1]"},
        {"map of lists", [] { json::decode<QMap<QString, QList<int>>>(R"({"a":[1],"b.c":[2,null]})"); }, "b.c[1]"},
        {"key that looks like an index", [] { json::decode<QMap<QString, QList<int>>>(R"({"[0]":["x"]})"); }, "[0][0]"},
    };
    for (const Case &c : cases) {
        try {
            c.decode();
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << c.label << " decoded";
        } catch (const json::DecodeError &error) {
            EXPECT_EQ(error.path(), c.expectedPath) << c.label;
        }
    }
}

TEST(JsonCodecTakeStringMember, TakesTheValueInPlaceAndLeavesTheRestReadable)
{
    struct Case
    {
        const char *label;
        QByteArray document;
        std::optional<QByteArray> value; // none: not taken, document unchanged
        // The document after a successful take, with an empty string left where the value was; not
        // used when nothing is taken.
        QByteArray rest;
    };
    const Case cases[] = {
        {"plain", R"({"id":"a1","contentBytes":"YWJj","size":3})", "YWJj", R"({"id":"a1","contentBytes":"","size":3})"},
        {"white space and nesting", " {\n \"meta\" : {\"a\":[1,{\"b\":\"}\"}]} ,\t\"contentBytes\" : \"x\" } ",
         "x", " {\n \"meta\" : {\"a\":[1,{\"b\":\"}\"}]} ,\t\"contentBytes\" : \"\" } "},
        {"escapes", R"({"contentBytes":"a\/b\\c\"d\u00e9\ud83d\ude00"})", QByteArray("a/b\\c\"d\xc3\xa9\xf0\x9f\x98\x80"),
         R"({"contentBytes":""})"},
        {"an escaped key", R"({"content\u0042ytes":"x"})", "x", R"({"content\u0042ytes":""})"},
        {"a nested member of that name is not it", R"({"a":{"contentBytes":"x"}})", std::nullopt, {}},
        {"absent", R"({"id":"a1"})", std::nullopt, {}},
        {"given twice", R"({"contentBytes":"x","contentBytes":"y"})", std::nullopt, {}},
        {"not a string", R"({"contentBytes":null})", std::nullopt, {}},
        {"a malformed escape", R"({"contentBytes":"a\qb"})", std::nullopt, {}},
        {"a lone surrogate", R"({"contentBytes":"\ud83d"})", std::nullopt, {}},
        {"an array", R"(["contentBytes"])", std::nullopt, {}},
        {"unterminated", R"({"contentBytes":"abc)", std::nullopt, {}},
        {"text after the object", R"({"contentBytes":"x"} x)", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        QByteArray document = c.document;
        // The copy shares its buffer with c.document until one of them is written to. Detaching
        // first gives it a buffer of its own, so the pointer noted next remains meaningful and the
        // table entry stays intact for the comparison.
        document.detach();
        const char *buffer = document.constData();
        const std::optional<QByteArray> value = json::takeStringMember(document, QLatin1StringView("contentBytes"));
        EXPECT_EQ(value, c.value) << c.label;
        if (!c.value) {
            // Some of these inputs go wrong only late, such as the text after the object, so
            // nothing may be changed before the whole document has been checked.
            EXPECT_EQ(document, c.document) << c.label;
            continue;
        }
        EXPECT_EQ(document, c.rest) << c.label;
        // The value sat further inside the document but must now start at the buffer's first byte,
        // which means that it was moved to the front and not copied to new memory.
        EXPECT_EQ(value->constData(), buffer) << c.label << ": the value stays in the document's buffer";
        // The member keeps its key and an empty string, so the rest is still a whole JSON
        // document.
        EXPECT_NO_THROW(json::parseDocument(document)) << c.label;
    }
}
