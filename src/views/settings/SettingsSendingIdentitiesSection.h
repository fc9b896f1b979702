// The sending-identities section the Sending pane places between its two sections.
#pragma once

class QWidget;

namespace pelmar {

struct SettingsPaneContext;

// The section for the Sending pane's form; created with the pane's store.
QWidget *makeSettingsSendingIdentitiesSection(const SettingsPaneContext &context, QWidget *parent);

} // namespace pelmar
