// AI pane: the settings window's factory for the AI tab.
#include "views/settings/SettingsAIPane.h"

#include "views/settings/AISettingsView.h"

namespace pelmar {

QWidget *makeSettingsAIPane(const SettingsPaneContext &context, QWidget *parent)
{
    return new AISettingsView(context, parent);
}

} // namespace pelmar
