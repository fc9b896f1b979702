// AI pane: its title only, until the pane itself is plugged in here.
#include "views/settings/SettingsAIPane.h"

#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsPaneContext.h"

namespace pelmar {

QWidget *makeSettingsAIPane(const SettingsPaneContext &, QWidget *parent)
{
    return makeSettingsPlaceholderPane(QStringLiteral("AI"), QStringLiteral("aiSettingsPane"), parent);
}

} // namespace pelmar
