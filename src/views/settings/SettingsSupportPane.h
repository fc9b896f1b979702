// The Support tab's pane, made by the settings window with the shared objects.
#pragma once

class QWidget;

namespace pelmar {

struct SettingsPaneContext;

QWidget *makeSettingsSupportPane(const SettingsPaneContext &context, QWidget *parent);

} // namespace pelmar
