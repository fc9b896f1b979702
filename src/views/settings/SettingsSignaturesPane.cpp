// Signatures pane: the settings window's factory for the Signatures tab.
#include "views/settings/SettingsSignaturesPane.h"

#include "views/settings/SignatureSettingsView.h"

namespace pelmar {

QWidget *makeSettingsSignaturesPane(const SettingsPaneContext &context, QWidget *parent)
{
    return new SignatureSettingsView(context, parent);
}

} // namespace pelmar
