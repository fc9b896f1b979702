// Automation pane: the settings window's factory for the Automation tab.
#include "views/settings/SettingsAutomationPane.h"

#include "views/settings/AutomationSettingsView.h"

namespace pelmar {

QWidget *makeSettingsAutomationPane(const SettingsPaneContext &context, QWidget *parent)
{
    return new AutomationSettingsView(context, parent);
}

} // namespace pelmar
