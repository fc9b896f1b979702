// Settings tab table: titles and symbols in the order the window shows them.
#include "views/settings/SettingsTab.h"

namespace pelmar::SettingsTabs {

// Keeps the tab order in one list and maps a tab to its title and symbol name through two
// switches. index searches that list, so moving an entry there changes the tab's position without
// touching the switches. A new tab needs an entry in the list and a case in both switches.
const QList<SettingsTab> &allCases()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const QList<SettingsTab> tabs = {SettingsTab::account,    SettingsTab::appearance, SettingsTab::hints,
                                            SettingsTab::signatures, SettingsTab::sending,    SettingsTab::automation,
                                            SettingsTab::ai,         SettingsTab::updates,    SettingsTab::support};
    return tabs;
}

QString title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account: return QStringLiteral("Account");
    case SettingsTab::appearance: return QStringLiteral("Appearance");
    case SettingsTab::hints: return QStringLiteral("Hints");
    case SettingsTab::signatures: return QStringLiteral("Signatures");
    case SettingsTab::sending: return QStringLiteral("Sending");
    case SettingsTab::automation: return QStringLiteral("Automation");
    case SettingsTab::ai: return QStringLiteral("AI");
    case SettingsTab::updates: return QStringLiteral("Updates");
    case SettingsTab::support: return QStringLiteral("Support");
    }
    // Reached only by a value without a case above; with no default in the switch, a compiler can
    // warn about a tab that was left out.
    return {};
}

QString symbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account: return QStringLiteral("person.crop.circle");
    case SettingsTab::appearance: return QStringLiteral("paintpalette");
    case SettingsTab::hints: return QStringLiteral("lightbulb");
    case SettingsTab::signatures: return QStringLiteral("signature");
    case SettingsTab::sending: return QStringLiteral("paperplane");
    case SettingsTab::automation: return QStringLiteral("gearshape.2");
    case SettingsTab::ai: return QStringLiteral("sparkles");
    case SettingsTab::updates: return QStringLiteral("bell.badge");
    case SettingsTab::support: return QStringLiteral("questionmark.bubble");
    }
    return {};
}

int index(SettingsTab tab)
{
    // sending gives 4, after account, appearance, hints and signatures; a tab that is not in the
    // list gives -1.
    return int(allCases().indexOf(tab));
}

} // namespace pelmar::SettingsTabs
