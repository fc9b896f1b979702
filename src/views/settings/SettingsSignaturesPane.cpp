// Signatures pane: its title only, until the pane itself is plugged in here.
#include "views/settings/SettingsSignaturesPane.h"

#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsPaneContext.h"

namespace pelmar {

QWidget *makeSettingsSignaturesPane(const SettingsPaneContext &, QWidget *parent)
{
    return makeSettingsPlaceholderPane(QStringLiteral("Signatures"), QStringLiteral("signaturesSettingsPane"), parent);
}

} // namespace pelmar
