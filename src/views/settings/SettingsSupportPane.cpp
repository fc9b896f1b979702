// Support pane: its title only, until the pane itself is plugged in here.
#include "views/settings/SettingsSupportPane.h"

#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsPaneContext.h"

namespace pelmar {

QWidget *makeSettingsSupportPane(const SettingsPaneContext &, QWidget *parent)
{
    return makeSettingsPlaceholderPane(QStringLiteral("Support"), QStringLiteral("supportSettingsPane"), parent);
}

} // namespace pelmar
