// Hint table and dismissal storage. Titles and messages are fixed texts shown as they
// stand; only "Tour" and "Dismiss this hint" of the banner are translated.
#include "views/shell/PelmarHints.h"

#include "platform/UserDefaults.h"
#include "views/shell/Shortcuts.h"

namespace pelmar {

namespace {
// Turns a hint into its texts through one constant table and keeps its dismissal as a boolean in
// the user defaults. The free functions read the table or the defaults and hold no state of their
// own. A banner model walks its own list of hints, asks those functions which are stored as
// dismissed and adds a local set of what was dismissed through it. A reset clears the stored keys
// first and then signals through the notifier; the local set is cleared only when handleReset is
// called.
struct HintRow
{
    PelmarHint hint;
    // Becomes part of the stored dismissal key, so changing it for an existing hint would make a
    // hint the user has dismissed appear again.
    const char *raw;
    // A symbol name that PelmarIcons has in its table; one missing there would be drawn as the
    // placeholder square.
    const char *symbol;
    const char *title;
    // UTF-8, since some messages hold typographic quotes. Placeholders are filled in for
    // messageNavigation alone; in another row they would be shown literally.
    const char *message;
};

// clang-format off
const HintRow kHintRows[] = {
    {PelmarHint::accounts, "accounts", "person.crop.circle.badge.checkmark", "Account controls",
     "Right-click an account to rename it, reconnect its provider, or remove it from Pelmar."},
    {PelmarHint::yahooAccountSetup, "yahooAccountSetup", "y.circle.fill", "Yahoo needs an app password",
     "Create a Yahoo app password, then paste it as the incoming password. Keep \u201CUse the same password\u201D selected unless Yahoo tells you otherwise."},
    {PelmarHint::imapAccountSetup, "imapAccountSetup", "server.rack", "Gather both incoming and outgoing settings",
     "Use the IMAP and SMTP host names, ports, usernames, and security methods published by your email provider. Your email address is often the username."},
    {PelmarHint::mailboxes, "mailboxes", "sidebar.left", "Your Gmail organization is here",
     "Use mailboxes, Gmail categories, labels, smart folders, and app shortcuts without leaving the sidebar."},
    {PelmarHint::messageSelection, "messageSelection", "checkmark.square.stack", "Work with several messages",
     "Ctrl+click messages to select several, or Shift-click to select a range, then use the toolbar once."},
    {PelmarHint::search, "search", "magnifyingglass", "Search Gmail precisely",
     "Try Gmail operators such as from:, is:unread, or has:attachment. Press Ctrl+F to jump to search."},
    {PelmarHint::messageNavigation, "messageNavigation", "arrow.up.arrow.down", "Move through mail faster",
     "Use the up/down controls or %1 and %2 to read the previous or next conversation."},
    {PelmarHint::messageActions, "messageActions", "ellipsis.circle", "Everything you need is at the top",
     "Reply, Reply All, Forward, mark, archive, trash, and More stay in the fixed message header."},
    {PelmarHint::attachmentsAndLinks, "attachmentsAndLinks", "paperclip", "Open links and attachments",
     "Click a link to open it in your browser. Click an attachment to open or save the original file."},
    {PelmarHint::artificialIntelligence, "artificialIntelligence", "sparkles", "Use AI only when you ask",
     "Analyze a conversation or draft a reply on demand with your own API key; attachments are never sent to AI."},
    {PelmarHint::composerFormatting, "composerFormatting", "textformat", "Format your message",
     "Select text and use Bold, Italic, Underline, or Link. Ctrl+B, Ctrl+I, and Ctrl+U work too."},
    {PelmarHint::composerDrafts, "composerDrafts", "tray.and.arrow.down", "Finish it later",
     "Choose Save Draft or press Ctrl+S. Reopen the message later from the Drafts mailbox."},
    {PelmarHint::composerAttachments, "composerAttachments", "paperclip.badge.plus", "Add files and your signature",
     "Choose Attach to add files, and use Signature to include the signature saved for this Gmail account."},
    {PelmarHint::drafts, "drafts", "doc.text", "Continue a saved message",
     "Click a draft to continue editing it. Right-click any draft when you want to delete it."},
    {PelmarHint::scheduled, "scheduled", "clock.badge", "Send later and remember follow-ups",
     "Scheduled sends and follow-up reminders appear here; right-click an item to cancel it."},
    {PelmarHint::contacts, "contacts", "person.2", "Contacts stay with each account",
     "Pelmar learns recent correspondents per Gmail account. They appear automatically as you type a recipient."},
    {PelmarHint::linkedinMessaging, "linkedinMessaging", "link.circle.fill", "You control every LinkedIn send",
     "Describe your goal, generate or edit a draft, then choose Copy & Open LinkedIn. Pelmar never reads or sends LinkedIn messages automatically."},
};
// clang-format on

const HintRow &row(PelmarHint hint)
{
    // The enum value is the array index, so rows must stand in enum order: search has value 5 and
    // must be the sixth row. A new hint needs its row at the same position as its enumerator, or
    // lookups return another hint's texts or read past the end.
    return kHintRows[static_cast<int>(hint)];
}
} // namespace

namespace PelmarHints {

const QList<PelmarHint> &allCases()
{
    static const QList<PelmarHint> cases = [] {
        QList<PelmarHint> list;
        for (const HintRow &r : kHintRows)
            list.append(r.hint);
        return list;
    }();
    return cases;
}

QString rawValue(PelmarHint hint) { return QString::fromLatin1(row(hint).raw); }

std::optional<PelmarHint> fromRawValue(const QString &text)
{
    // Compares each row in turn with the exact text; unknown or empty text matches no row and
    // gives nullopt.
    for (const HintRow &r : kHintRows) {
        if (text == QLatin1String(r.raw))
            return r.hint;
    }
    return std::nullopt;
}

QString symbol(PelmarHint hint) { return QString::fromLatin1(row(hint).symbol); }
QString title(PelmarHint hint) { return QString::fromUtf8(row(hint).title); }
QString message(PelmarHint hint)
{
    const QString text = QString::fromUtf8(row(hint).message);
    // Shortcut words are the platform's own (Alt where a Mac says Option).
    if (hint == PelmarHint::messageNavigation)
        return text.arg(nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Up)),
                        nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Down)));
    return text;
}

QString dismissalKey(PelmarHint hint)
{
    if (hint == PelmarHint::messageSelection)
        return QStringLiteral("pelmarDismissedMultiSelectHint");
    return QStringLiteral("pelmarDismissedHint.") + rawValue(hint);
}

bool hintsEnabled(const UserDefaults &defaults)
{
    // A switch that was never stored counts as on, so hints show on a first run.
    return defaults.boolean(QString::fromLatin1(hintsEnabledKey)).value_or(true);
}

void setHintsEnabled(UserDefaults &defaults, bool enabled)
{
    defaults.setBoolean(QString::fromLatin1(hintsEnabledKey), enabled);
}

bool isDismissed(const UserDefaults &defaults, PelmarHint hint)
{
    // A missing key means not dismissed, which is why a reset can remove keys instead of writing
    // false.
    return defaults.boolean(dismissalKey(hint)).value_or(false);
}

void resetDismissedHints(UserDefaults &defaults)
{
    for (PelmarHint hint : allCases())
        defaults.remove(dismissalKey(hint));
    // Comes after the removals, so a listener that reads the defaults in its slot already finds
    // every hint undismissed.
    emit PelmarHintsNotifier::instance().didReset();
}

} // namespace PelmarHints

PelmarHintsNotifier &PelmarHintsNotifier::instance()
{
    static PelmarHintsNotifier notifier;
    return notifier;
}

// Keeps a reference to the defaults, not a copy: they must outlive the model.
HintBannerModel::HintBannerModel(QList<PelmarHint> hints, UserDefaults &defaults)
    : m_hints(std::move(hints))
    , m_defaults(defaults)
{
}

std::optional<PelmarHint> HintBannerModel::visibleHint() const
{
    if (!PelmarHints::hintsEnabled(m_defaults))
        return std::nullopt;
    return activeHint();
}

std::optional<PelmarHint> HintBannerModel::activeHint() const
{
    // List order is priority. With search and drafts in the list and search dismissed, drafts is
    // returned; once both are dismissed, nothing is.
    for (PelmarHint hint : m_hints) {
        if (!m_dismissed.contains(hint) && !PelmarHints::isDismissed(m_defaults, hint))
            return hint;
    }
    return std::nullopt;
}

void HintBannerModel::dismiss(PelmarHint hint)
{
    // Writes the permanent mark as well as the local one. The local mark keeps the hint away from
    // this banner even after the stored key is removed, until handleReset clears it.
    m_defaults.setBoolean(PelmarHints::dismissalKey(hint), true);
    m_dismissed.insert(hint);
}

void HintBannerModel::handleReset()
{
    // The check still counts local dismissals. With two hints and the first dismissed here, the
    // second is visible after a reset, so the set is cleared and the first is due again. With
    // hints off or both dismissed here, the set stays as it is.
    if (visibleHint())
        m_dismissed.clear();
}

} // namespace pelmar
