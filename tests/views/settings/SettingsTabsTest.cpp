// The settings tab table and the symbols the settings panes take from tables: every one is
// in the icon registry, so none shows the stand-in glyph.
#include "views/settings/HelpSettingsView.h"
#include "views/settings/SettingsTab.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Pins the tab table and the texts and symbols that go with it, without building a window. Titles
// and symbols are collected in the order of allCases() and compared as whole lists, so adding,
// moving or renaming a tab means changing the lists here too. The other tests look up symbols in
// the icon registry and check the rewording of shortcuts.
TEST(SettingsTabs, OrderTitlesAndSymbols)
{
    QStringList titles;
    QStringList symbols;
    for (SettingsTab tab : SettingsTabs::allCases()) {
        titles.append(SettingsTabs::title(tab));
        symbols.append(SettingsTabs::symbol(tab));
        // Tab to index and back must give the same tab, so index() has to agree with the position
        // in allCases().
        EXPECT_EQ(SettingsTabs::allCases().at(SettingsTabs::index(tab)), tab);
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Account"), QStringLiteral("Appearance"), QStringLiteral("Hints"),
                                   QStringLiteral("Signatures"), QStringLiteral("Sending"), QStringLiteral("Automation"),
                                   QStringLiteral("AI"), QStringLiteral("Updates"), QStringLiteral("Support")}));
    EXPECT_EQ(symbols, (QStringList{QStringLiteral("person.crop.circle"), QStringLiteral("paintpalette"),
                                    QStringLiteral("lightbulb"), QStringLiteral("signature"), QStringLiteral("paperplane"),
                                    QStringLiteral("gearshape.2"), QStringLiteral("sparkles"), QStringLiteral("bell.badge"),
                                    QStringLiteral("questionmark.bubble")}));
}

TEST(SettingsTabs, TableSymbolsAreRegistered)
{
    QStringList names;
    for (SettingsTab tab : SettingsTabs::allCases())
        names.append(SettingsTabs::symbol(tab));
    for (const HelpSettingsView::Guide &guide : HelpSettingsView::guides())
        names.append(guide.symbol);
    // These two come from no table, so they are added by hand.
    names << QStringLiteral("checkmark.circle") << QStringLiteral("checkmark.circle.fill");
    for (const QString &name : names)
        EXPECT_TRUE(PelmarIcons::contains(name)) << name.toStdString();
}

TEST(SettingsTabs, ShortcutWordsBecomeThePlatformsAndTheRestStays)
{
    // A modifier word is replaced where a hyphen joins it to a key.
    EXPECT_EQ(platformShortcutWords(QStringLiteral("Press Command-K, then Option-Down.")),
              QStringLiteral("Press Ctrl-K, then Alt-Down."));
    // The long dashes touch the shortcut on both sides and must neither hide it nor change.
    EXPECT_EQ(platformShortcutWords(QStringLiteral("Save Draft\u2014or press Command-S\u2014when you want")),
              QStringLiteral("Save Draft\u2014or press Ctrl-S\u2014when you want"));
    // Without a hyphen and key, Command is an ordinary word and stays.
    EXPECT_EQ(platformShortcutWords(QStringLiteral("Command Center and this Mac\u2019s Keychain")),
              QStringLiteral("Command Center and this Mac\u2019s Keychain"));
}

} // namespace
