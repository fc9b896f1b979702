// Sending identities section: the Sending pane's factory for it.
#include "views/settings/SettingsSendingIdentitiesSection.h"

#include "views/settings/SendingIdentitiesSection.h"

namespace pelmar {

QWidget *makeSettingsSendingIdentitiesSection(const SettingsPaneContext &context, QWidget *parent)
{
    return new SendingIdentitiesSection(context, parent);
}

} // namespace pelmar
