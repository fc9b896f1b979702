// Support pane: the settings window's factory for the Support tab.
#include "views/settings/SettingsSupportPane.h"

#include "views/settings/SupportSettingsView.h"

namespace pelmar {

QWidget *makeSettingsSupportPane(const SettingsPaneContext &context, QWidget *parent)
{
    return new SupportSettingsView(context, parent);
}

} // namespace pelmar
