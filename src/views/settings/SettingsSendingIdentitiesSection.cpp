// Sending identities section: its title only, until the section itself is plugged in.
#include "views/settings/SettingsSendingIdentitiesSection.h"

#include "views/settings/SettingsPaneContext.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace pelmar {

QWidget *makeSettingsSendingIdentitiesSection(const SettingsPaneContext &, QWidget *parent)
{
    auto *section = new QGroupBox(QStringLiteral("Send from another address"), parent);
    section->setObjectName(QStringLiteral("sendingIdentitiesSection"));
    new QVBoxLayout(section);
    return section;
}

} // namespace pelmar
