// Automation pane: its title only, until the pane itself is plugged in here.
#include "views/settings/SettingsAutomationPane.h"

#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsPaneContext.h"

namespace pelmar {

QWidget *makeSettingsAutomationPane(const SettingsPaneContext &, QWidget *parent)
{
    return makeSettingsPlaceholderPane(QStringLiteral("Automation"), QStringLiteral("automationSettingsPane"), parent);
}

} // namespace pelmar
