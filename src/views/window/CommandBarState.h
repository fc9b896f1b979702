// What the command bar and its More menu show for the store's state at one moment: titles,
// which controls exist and which are enabled. Recomputed on every store change; holds nothing.
#pragma once

#include "platform/Date.h"

#include <QString>
#include <QStringList>

namespace pelmar {

class MailStore;

struct CommandBarState
{
    bool hasSelectedMessage = false;
    bool refreshEnabled = false;
    // Spam shows "Not Spam" where "Archive" stands.
    bool showsNotSpam = false;
    bool archiveEnabled = false;
    bool notSpamEnabled = false;

    // More menu
    QString starTitle;
    bool snoozeEnabled = false;
    bool moveEnabled = false;
    bool reportSpamEnabled = false;
    bool showsRestoreFromTrash = false;
    bool restoreFromTrashEnabled = false;
    bool deletePermanentlyEnabled = false;
    bool moveToTrashEnabled = false;
    QStringList labelNames;
    QStringList appliedLabelNames;
    QStringList moveLabelNames;

    static CommandBarState from(MailStore &store);
};

// 09:00 of the next calendar day in the local time zone; a 09:00 that does not exist that
// day moves forward to the next existing time.
Date nextMorning(Date now);

// Whether the titled command row fits: the row's width less its fixed items must leave the
// titled actions and the drag filler's minimum.
bool commandBarShowsTitles(int rowWidth, int fixedWidth, int titledActionsWidth);

} // namespace pelmar
