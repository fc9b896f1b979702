// The fixed table of contextual hints, their permanent dismissal keys in the user
// defaults, the master switch "pelmarHintsEnabled" and the reset of every dismissal.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace pelmar {

class UserDefaults;

enum class PelmarHint {
    accounts,
    yahooAccountSetup,
    imapAccountSetup,
    mailboxes,
    messageSelection,
    search,
    messageNavigation,
    messageActions,
    attachmentsAndLinks,
    artificialIntelligence,
    composerFormatting,
    composerDrafts,
    composerAttachments,
    drafts,
    scheduled,
    contacts,
    linkedinMessaging,
};

namespace PelmarHints {
constexpr const char *hintsEnabledKey = "pelmarHintsEnabled";

// Every hint in table order.
const QList<PelmarHint> &allCases();
// The case name; `fromRawValue` accepts exactly that text, letter case included.
QString rawValue(PelmarHint hint);
std::optional<PelmarHint> fromRawValue(const QString &text);
QString symbol(PelmarHint hint);
QString title(PelmarHint hint);
QString message(PelmarHint hint);
// "pelmarDismissedHint." + raw value; messageSelection keeps its older key
// "pelmarDismissedMultiSelectHint".
QString dismissalKey(PelmarHint hint);

bool hintsEnabled(const UserDefaults &defaults);
void setHintsEnabled(UserDefaults &defaults, bool enabled);
bool isDismissed(const UserDefaults &defaults, PelmarHint hint);

// Removes every dismissal key (whether set or not), then announces the reset once through
// resetNotifier(). The master switch and the tour's completion stay as they are.
void resetDismissedHints(UserDefaults &defaults);
} // namespace PelmarHints

// "PelmarHintsDidReset": the process-wide announcement banners listen to.
class PelmarHintsNotifier : public QObject
{
    Q_OBJECT
public:
    static PelmarHintsNotifier &instance();
signals:
    void didReset();
};

// What a banner shows, without pixels: its ordered hints, the ones dismissed through it,
// and the first hint still due.
class HintBannerModel
{
public:
    HintBannerModel(QList<PelmarHint> hints, UserDefaults &defaults);

    const QList<PelmarHint> &hints() const { return m_hints; }
    // None when hints are off, the list is empty or every hint is dismissed.
    std::optional<PelmarHint> visibleHint() const;
    // The first hint neither dismissed here nor stored as dismissed.
    std::optional<PelmarHint> activeHint() const;
    void dismiss(PelmarHint hint);
    // A reset while a hint shows forgets the local dismissals.
    void handleReset();

private:
    QList<PelmarHint> m_hints;
    UserDefaults &m_defaults;
    QSet<PelmarHint> m_dismissed;
};

} // namespace pelmar
