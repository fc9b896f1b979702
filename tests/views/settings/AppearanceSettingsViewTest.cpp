// The Appearance pane over the real settings file: the default state, the text-size steps
// from stored values (inside and outside the range), accent parsing and presets, the colour
// dialog's answer, and the remote-images toggle.
#include "SettingsTestSupport.h"

#include "views/settings/AppearanceSettingsView.h"
#include "views/shell/PelmarTheme.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Drives the Appearance pane by pressing its real buttons, then compares what the widgets show
// with what the settings hold and, for the accent, with the colour in effect. GoogleTest builds a
// new fixture for each test, so each starts with its own harness. A value the pane is meant to
// load must be stored before makePane() runs. The two table tests share one harness over all their
// rows: each row overwrites the key, builds a new pane and deletes it before the next row.
const QString kAccentKey = QStringLiteral("pelmarAccentHex");
const QString kStepKey = QStringLiteral("pelmarTextSizeStep");

class AppearanceSettingsViewTest : public ::testing::Test
{
protected:
    // Showing goes through the harness, which hands the pane back. A test that makes several
    // deletes each one itself before it asks for the next.
    AppearanceSettingsView *makePane()
    {
        return harness.show(new AppearanceSettingsView(harness.appearance, harness.defaults()));
    }
    template <typename T>
    T *find(AppearanceSettingsView *pane, const char *name)
    {
        // An ASSERT needs a function returning void, so the check here does not stop the test: it
        // names the missing widget and null is still returned.
        auto *widget = pane->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Position i of the list is accentSwatch i, and all six are read. Comparing the whole list
    // therefore catches a second mark as well as a missing one.
    QList<bool> swatchMarks(AppearanceSettingsView *pane)
    {
        QList<bool> marks;
        // The Latin-1 temporary lives until the end of the full expression, so the pointer from
        // constData() stays valid throughout the find call.
        for (int i = 0; i < 6; ++i)
            marks.append(find<QToolButton>(pane, QStringLiteral("accentSwatch%1").arg(i).toLatin1().constData())->isChecked());
        return marks;
    }

    test::SettingsHarness harness;
};

TEST_F(AppearanceSettingsViewTest, NothingStoredShowsTheDefaults)
{
    AppearanceSettingsView *pane = makePane();
    // An absent key marks swatch 0. Stored text that can't be read differs: it shows the violet
    // too, but marks no swatch.
    EXPECT_EQ(swatchMarks(pane), (QList<bool>{true, false, false, false, false, false}));
    EXPECT_EQ(find<QLabel>(pane, "textSizePercentage")->text(), QStringLiteral("100%"));
    // Step 0 leaves nothing to reset, and it lies inside the range -2 to 4, so both step buttons
    // are on.
    EXPECT_FALSE(find<QPushButton>(pane, "textSizeResetButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(pane, "textSizeSmallerButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(pane, "textSizeLargerButton")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(pane, "loadRemoteImagesToggle")->isChecked());
    EXPECT_EQ(pane->shownAccent(), colorFromPelmarHex(QStringLiteral("#6B40AD")));
    EXPECT_EQ(find<QToolButton>(pane, "accentSwatch1")->toolTip(), QStringLiteral("Use #3159A6"));
    EXPECT_EQ(find<QLabel>(pane, "textSizeNote")->text(),
              QStringLiteral("You can also use Ctrl-Plus, Ctrl-Minus, and Ctrl-Zero anywhere in Pelmar."));
    // Showing the pane wrote nothing.
    EXPECT_FALSE(harness.defaults().contains(kAccentKey));
    EXPECT_FALSE(harness.defaults().contains(kStepKey));
    EXPECT_FALSE(harness.defaults().contains(QStringLiteral("loadRemoteImagesAutomatically")));
}

TEST_F(AppearanceSettingsViewTest, SmallerAndLargerWalkTheRangeAndStopAtItsEnds)
{
    AppearanceSettingsView *pane = makePane();
    auto *smaller = find<QPushButton>(pane, "textSizeSmallerButton");
    auto *larger = find<QPushButton>(pane, "textSizeLargerButton");
    // Two presses go 0, -1, -2. That is the lower end, 85%, where Smaller turns itself off.
    QTest::mouseClick(smaller, Qt::LeftButton);
    QTest::mouseClick(smaller, Qt::LeftButton);
    EXPECT_EQ(harness.defaults().integer(kStepKey), -2);
    EXPECT_EQ(find<QLabel>(pane, "textSizePercentage")->text(), QStringLiteral("85%"));
    EXPECT_FALSE(smaller->isEnabled());
    // The labels of steps -1 to 4 in order: six presses from -2 reach the upper end. With the 85%
    // above, each of the seven steps has been shown once.
    const QStringList seen = {QStringLiteral("92%"), QStringLiteral("100%"), QStringLiteral("110%"),
                              QStringLiteral("120%"), QStringLiteral("135%"), QStringLiteral("150%")};
    for (const QString &percentage : seen) {
        QTest::mouseClick(larger, Qt::LeftButton);
        EXPECT_EQ(find<QLabel>(pane, "textSizePercentage")->text(), percentage);
    }
    EXPECT_EQ(harness.defaults().integer(kStepKey), 4);
    EXPECT_FALSE(larger->isEnabled());
    // Reset goes from 4 straight to 0 in one press.
    QTest::mouseClick(find<QPushButton>(pane, "textSizeResetButton"), Qt::LeftButton);
    EXPECT_EQ(harness.defaults().integer(kStepKey), 0);
}

TEST_F(AppearanceSettingsViewTest, StoredStepsShowAndMoveAsTheRulesSay)
{
    const struct
    {
        qint64 stored;
        const char *percentage;
        bool smaller, larger, reset;
        // The stored value after one press of each button, both starting from `stored`. A press on
        // a disabled button changes nothing, so 4 and 7 stay put under Larger. The 7 row also
        // fixes the order of the sum: stepping first gives 7 - 1 = 6, held to 4, while clamping
        // first would give 3.
        qint64 afterSmaller, afterLarger;
    } cases[] = {
        {0, "100%", true, true, false, -1, 1},
        {-1, "92%", true, true, true, -2, 0},
        {-2, "85%", false, true, true, -2, -1},
        {3, "135%", true, true, true, 2, 4},
        {4, "150%", true, false, true, 3, 4},
        // Written elsewhere, outside the range: shown at the nearer end, kept as stored,
        // and one press of the other button brings it to that end.
        {7, "150%", true, false, true, 4, 7},
        {-5, "85%", false, true, true, -5, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        harness.defaults().setInteger(kStepKey, c.stored);
        auto *pane = makePane();
        EXPECT_EQ(find<QLabel>(pane, "textSizePercentage")->text(), QString::fromLatin1(c.percentage));
        EXPECT_EQ(find<QPushButton>(pane, "textSizeSmallerButton")->isEnabled(), c.smaller);
        EXPECT_EQ(find<QPushButton>(pane, "textSizeLargerButton")->isEnabled(), c.larger);
        EXPECT_EQ(find<QPushButton>(pane, "textSizeResetButton")->isEnabled(), c.reset);
        EXPECT_EQ(harness.defaults().integer(kStepKey), c.stored) << "the pane rewrote the stored step on load";
        QTest::mouseClick(find<QPushButton>(pane, "textSizeSmallerButton"), Qt::LeftButton);
        EXPECT_EQ(harness.defaults().integer(kStepKey), c.afterSmaller);
        // Puts the row's value back while the pane is open, so the second press must start from
        // the setting and not from the first press. Row 0 holds -1 by then and expects 1, not 0.
        harness.defaults().setInteger(kStepKey, c.stored);
        QTest::mouseClick(find<QPushButton>(pane, "textSizeLargerButton"), Qt::LeftButton);
        EXPECT_EQ(harness.defaults().integer(kStepKey), c.afterLarger);
        delete pane;
    }
}

TEST_F(AppearanceSettingsViewTest, AccentTextIsReadTolerantlyAndNeverRewrittenOnLoad)
{
    const QColor blue = QColor::fromRgbF(0x31 / 255.0f, 0x59 / 255.0f, 0xA6 / 255.0f);
    // Outer spaces, a trailing semicolon, a missing # and lower case are all accepted; a word,
    // five or seven digits and an inner space fall back to violet. The mark follows the text, not
    // the colour: "#6b40ad" marks swatch 0 whatever its case, while "3159A6" gives preset 1's blue
    // and marks nothing.
    const struct
    {
        const char *stored;
        QColor shown;
        int markedSwatch; // -1: none
    } cases[] = {
        {"#3159A6", blue, 1},
        {"#6b40ad", colorFromPelmarHex(QStringLiteral("#6B40AD")), 0},
        {"  #3159a6;", blue, -1},      // read as blue, but only an exact preset text marks a swatch
        {"3159A6", blue, -1},
        {"purple", PelmarTheme::violet(), -1},
        {"#3159A", PelmarTheme::violet(), -1},
        {"#3159A6F", PelmarTheme::violet(), -1},
        {"#31 59A6", PelmarTheme::violet(), -1},
        {"", PelmarTheme::violet(), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        harness.defaults().setString(kAccentKey, QString::fromLatin1(c.stored));
        auto *pane = makePane();
        // rgba() brings both sides to eight bits a channel, so the way each colour was built
        // doesn't matter.
        EXPECT_EQ(pane->shownAccent().rgba(), c.shown.rgba());
        EXPECT_EQ(accentColor(pane).rgba(), c.shown.rgba()) << "the window's accent follows the same text";
        QList<bool> expected(6, false);
        if (c.markedSwatch >= 0)
            expected[c.markedSwatch] = true;
        EXPECT_EQ(swatchMarks(pane), expected);
        // The text must survive exactly, spaces and semicolon included, even where the pane could
        // read it and knows a tidier form.
        EXPECT_EQ(harness.defaults().string(kAccentKey), QString::fromLatin1(c.stored));
        delete pane;
    }
}

TEST_F(AppearanceSettingsViewTest, PresetsAndPickedColoursAreStoredInTheirCanonicalForm)
{
    AppearanceSettingsView *pane = makePane();
    QTest::mouseClick(find<QToolButton>(pane, "accentSwatch2"), Qt::LeftButton);
    EXPECT_EQ(harness.defaults().string(kAccentKey), QStringLiteral("#07806B"));
    EXPECT_EQ(swatchMarks(pane), (QList<bool>{false, false, true, false, false, false}));

    // A picked colour equal to a preset marks that preset.
    pane->pickColor(QColor(0xB0, 0x49, 0x6B));
    EXPECT_EQ(harness.defaults().string(kAccentKey), QStringLiteral("#B0496B"));
    EXPECT_EQ(swatchMarks(pane), (QList<bool>{false, false, false, true, false, false}));
    // A colour built in HSV. The expected text comes from pelmarHex, so this checks which
    // conversion the pane stores through, not one particular hex value.
    pane->pickColor(QColor::fromHsvF(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(harness.defaults().string(kAccentKey), pelmarHex(QColor::fromHsvF(0.5f, 0.5f, 0.5f)));
    // A colour with no sRGB form stores the default violet.
    pane->pickColor(QColor());
    EXPECT_EQ(harness.defaults().string(kAccentKey), QStringLiteral("#6B40AD"));

    // The picker opens a colour dialog without opacity on the shown accent.
    QTest::mouseClick(find<QToolButton>(pane, "accentColorPicker"), Qt::LeftButton);
    // The press returns while the dialog is still open, so the dialog can't be running a blocking
    // loop of its own, and it is found among the pane's descendants.
    auto *dialog = pane->findChild<QColorDialog *>(QStringLiteral("accentColorDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    dialog->setCurrentColor(QColor(0x4C, 0x56, 0x6A));
    dialog->accept();
    EXPECT_EQ(harness.defaults().string(kAccentKey), QStringLiteral("#4C566A"));
}

TEST_F(AppearanceSettingsViewTest, RemoteImagesToggleIsStoredAtOnce)
{
    AppearanceSettingsView *pane = makePane();
    auto *toggle = find<QCheckBox>(pane, "loadRemoteImagesToggle");
    // The box starts checked with no key stored, so the first press must write false and the
    // second true.
    test::clickToggle(toggle);
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("loadRemoteImagesAutomatically")), false);
    test::clickToggle(toggle);
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("loadRemoteImagesAutomatically")), true);
}

} // namespace
