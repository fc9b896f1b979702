// The nine panes of the settings window in their fixed order, with their titles and
// symbols; other windows name a tab to open the settings at a pane.
#pragma once

#include <QList>
#include <QString>

namespace pelmar {

enum class SettingsTab { account, appearance, hints, signatures, sending, automation, ai, updates, support };

namespace SettingsTabs {
// In tab order: Account first, Support last.
const QList<SettingsTab> &allCases();
QString title(SettingsTab tab);
QString symbol(SettingsTab tab);
// The tab's position in the window, 0 for Account.
int index(SettingsTab tab);
} // namespace SettingsTabs

} // namespace pelmar
