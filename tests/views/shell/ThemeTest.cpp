// Accent text form, accent scope, text-size scale and the appearance commands over the
// user defaults.
#include "ShellTestSupport.h"

#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarTextSize.h"
#include "views/shell/PelmarTheme.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Pins the text form of an accent colour, the way widgets take an accent from an ancestor, the
// table of text-size percentages and the appearance commands. The parameterised cases push one
// text each through the reader and, when it is accepted, back through the writer. The appearance
// tests share one scratch defaults store between the test and the object under test: a command is
// checked by the value it stores, and a direct write by how the object or a widget reacts. Their
// steps build on the value stored before, so their order matters.
struct HexCase
{
    const char *name;
    QString text;
    bool accepted;
};

class AccentHexTest : public ::testing::TestWithParam<HexCase>
{
};

// Each accepted text spells the same colour, so one set of components serves them: 0x6B is 107,
// 0x40 is 64 and 0xAD is 173.
TEST_P(AccentHexTest, ReadsOnlySixAsciiHexDigitsAfterTrimmingNonAlphanumerics)
{
    const HexCase &c = GetParam();
    const QColor color = colorFromPelmarHex(c.text);
    if (c.accepted) {
        EXPECT_EQ(color.red(), 107);
        EXPECT_EQ(color.green(), 64);
        EXPECT_EQ(color.blue(), 173);
        EXPECT_EQ(pelmarHex(color).value_or(QString()), QStringLiteral("#6B40AD"));
    } else {
        // Rejected text gives the violet fallback. This differs from a successful read of #6B40AD,
        // because the stored violet and the colour read from its own text do not compare equal.
        EXPECT_EQ(color, PelmarTheme::violet());
    }
}

// The full-width and Arabic-Indic cases hold six characters that Unicode counts as digits, so a
// reader relying on QChar::isDigit would wrongly take them. The closing lambda names each case,
// and GoogleTest needs those names unique and made of ASCII letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, AccentHexTest,
    ::testing::Values(HexCase{"plain", QStringLiteral("#6B40AD"), true},
                      HexCase{"noHash", QStringLiteral("6B40AD"), true},
                      HexCase{"lowerCase", QStringLiteral("#6b40ad"), true},
                      HexCase{"blanksAround", QStringLiteral("  #6B40AD  "), true},
                      HexCase{"lineEnd", QStringLiteral("#6B40AD\n"), true},
                      HexCase{"punctuationBothEnds", QStringLiteral("##6B40AD!!"), true},
                      HexCase{"blankInside", QStringLiteral("#6B4 0AD"), false},
                      HexCase{"hexPrefix", QStringLiteral("0x6B40AD"), false},
                      HexCase{"fiveDigits", QStringLiteral("#6B40A"), false},
                      HexCase{"eightDigits", QStringLiteral("#6B40ADFF"), false},
                      HexCase{"letterG", QStringLiteral("#6B40AG"), false},
                      HexCase{"empty", QString(), false},
                      HexCase{"fullWidthDigits", QStringLiteral("\uFF16\uFF11\uFF14\uFF10\uFF11\uFF12"), false},
                      HexCase{"arabicIndicDigits", QStringLiteral("\u0666\u0661\u0664\u0660\u0661\u0662"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AccentHex, WritesVioletAndOpaqueFormsOfColours)
{
    EXPECT_EQ(pelmarHex(PelmarTheme::violet()).value_or(QString()), QStringLiteral("#6B40AD"));
    // The alpha of 128 is dropped: the text has room for red, green and blue alone.
    EXPECT_EQ(pelmarHex(QColor(0x12, 0xAB, 0xEF, 128)).value_or(QString()), QStringLiteral("#12ABEF"));
    // Half of 255 is 127.5, which must come out as 128, written 80.
    EXPECT_EQ(pelmarHex(QColor::fromRgbF(0.5f, 0.0f, 1.0f)).value_or(QString()), QStringLiteral("#8000FF"));
    EXPECT_FALSE(pelmarHex(QColor()).has_value());
    // Read back, the stored violet draws alike but is not the same colour.
    EXPECT_NE(colorFromPelmarHex(QStringLiteral("#6B40AD")), PelmarTheme::violet());
}

TEST(AccentScope, WidgetsInheritTheirRootsAccentAndOthersSeeViolet)
{
    QWidget window;
    auto *root = new QWidget(&window);
    auto *inner = new QWidget(root);
    auto *outside = new QWidget(&window);
    EXPECT_EQ(accentColor(inner), PelmarTheme::violet());
    setAccentColor(root, QColor(Qt::red));
    EXPECT_EQ(accentColor(inner), QColor(Qt::red));
    EXPECT_EQ(inner->palette().color(QPalette::Highlight), QColor(Qt::red));
    // The accent goes down from root and not up to the window, so a sibling of root still sees
    // violet.
    EXPECT_EQ(accentColor(outside), PelmarTheme::violet());
}

TEST(TextSize, PercentagesClampToTheNearerEnd)
{
    // Steps run from -2 to 4. The last entry, 2 to the power 40, has 32 zero low bits, so
    // narrowing it to int before clamping would give step 0 and 100 percent instead of 150.
    const std::pair<qint64, int> table[] = {{-100, 85}, {-3, 85}, {-2, 85}, {-1, 92}, {0, 100}, {1, 110},
                                            {2, 120},   {3, 135}, {4, 150},  {9, 150}, {1LL << 40, 150}};
    for (const auto &[step, percent] : table)
        EXPECT_EQ(PelmarTextSize::percentage(step), percent) << step;
}

TEST(Appearance, CommandsClampStoredStepsAndFollowTheDefaults)
{
    test::ScratchDefaults defaults;
    PelmarAppearance appearance(*defaults);
    EXPECT_EQ(appearance.textSizeStep(), 0);
    EXPECT_FALSE(appearance.canResetTextSize());

    defaults->setInteger(QStringLiteral("pelmarTextSizeStep"), 9);
    EXPECT_FALSE(appearance.canIncreaseTextSize());
    // The step is taken from the stored value and clamped afterwards: 9 - 1 = 8, which becomes 4.
    // Clamping first would have stored 3.
    appearance.decreaseTextSize();
    EXPECT_EQ(defaults->integer(QStringLiteral("pelmarTextSizeStep")), 4);

    defaults->setInteger(QStringLiteral("pelmarTextSizeStep"), -5);
    EXPECT_FALSE(appearance.canDecreaseTextSize());
    // The same at the low end: -5 + 1 = -4, which becomes -2.
    appearance.increaseTextSize();
    EXPECT_EQ(defaults->integer(QStringLiteral("pelmarTextSizeStep")), -2);

    appearance.resetTextSize();
    EXPECT_EQ(defaults->integer(QStringLiteral("pelmarTextSizeStep")), 0);
}

TEST(Appearance, AccentPersistsAsTextAndReachesAppliedScopesAtOnce)
{
    test::ScratchDefaults defaults;
    PelmarAppearance appearance(*defaults);
    QWidget root;
    auto *child = new QWidget(&root);
    appearance.applyTo(&root);
    EXPECT_EQ(appearance.accentHex(), QStringLiteral("#6B40AD"));

    appearance.setAccentColor(QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(defaults->string(QStringLiteral("pelmarAccentHex")), QStringLiteral("#112233"));
    EXPECT_EQ(accentColor(child), QColor(0x11, 0x22, 0x33));

    // A write from elsewhere (the settings pane, another window) reaches the scope too.
    const qreal before = child->font().pointSizeF();
    defaults->setInteger(QStringLiteral("pelmarTextSizeStep"), 4);
    EXPECT_NEAR(child->font().pointSizeF(), before * 1.5, 0.01);

    // An invalid colour has no text form, so violet's text replaces #112233 in the defaults.
    appearance.setAccentColor(QColor());
    EXPECT_EQ(defaults->string(QStringLiteral("pelmarAccentHex")), QStringLiteral("#6B40AD"));
}

} // namespace
