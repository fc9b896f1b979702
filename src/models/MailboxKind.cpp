// The sixteen mailboxes an account can show, with their titles, symbols and Gmail
// system labels; four of them exist only on this machine and are never fetched.
#include "models/MailboxKind.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {

// A new mailbox needs a row here, a higher count and a case in presentation(). These texts also
// end the keys built by mailboxKey(), so changing one changes those keys.
constexpr RawValueTable<MailboxKind, 16> table{{{
    {MailboxKind::inbox, u"inbox"},
    {MailboxKind::allMail, u"allMail"},
    {MailboxKind::archive, u"archive"},
    {MailboxKind::starred, u"starred"},
    {MailboxKind::primary, u"primary"},
    {MailboxKind::promotions, u"promotions"},
    {MailboxKind::social, u"social"},
    {MailboxKind::updates, u"updates"},
    {MailboxKind::forums, u"forums"},
    {MailboxKind::spam, u"spam"},
    {MailboxKind::trash, u"trash"},
    {MailboxKind::snoozed, u"snoozed"},
    {MailboxKind::sent, u"sent"},
    {MailboxKind::drafts, u"drafts"},
    {MailboxKind::scheduled, u"scheduled"},
    {MailboxKind::contacts, u"contacts"},
}}};

// The pointers refer to string literals, which live as long as the program, so returning this by
// value copies no text and leaves nothing to free. The accessors decode the texts as Latin-1, so
// they must stay within that set.
struct Presentation
{
    const char *title;
    const char *systemImage;
    const char *gmailLabelID; // null: no Gmail system label
    // Not the same as having no label: All Mail and Archive have a null label but are not
    // local-only.
    bool localOnly;
};

// The switch has no default, which lets a compiler warn when an enumerator has no case.
Presentation presentation(MailboxKind kind)
{
    switch (kind) {
    case MailboxKind::inbox: return {"Inbox", "tray.full", "INBOX", false};
    case MailboxKind::allMail: return {"All Mail", "archivebox", nullptr, false};
    case MailboxKind::archive: return {"Archive", "archivebox.fill", nullptr, false};
    case MailboxKind::starred: return {"Starred", "star.fill", "STARRED", false};
    case MailboxKind::primary: return {"Primary", "person.crop.circle", "CATEGORY_PRIMARY", false};
    case MailboxKind::promotions: return {"Promotions", "tag", "CATEGORY_PROMOTIONS", false};
    case MailboxKind::social: return {"Social", "person.2", "CATEGORY_SOCIAL", false};
    case MailboxKind::updates: return {"Updates", "bell", "CATEGORY_UPDATES", false};
    case MailboxKind::forums: return {"Forums", "bubble.left.and.bubble.right", "CATEGORY_FORUMS", false};
    case MailboxKind::spam: return {"Spam", "exclamationmark.shield", "SPAM", false};
    case MailboxKind::trash: return {"Trash", "trash", "TRASH", false};
    case MailboxKind::snoozed: return {"Snoozed", "clock", nullptr, true};
    case MailboxKind::sent: return {"Sent", "paperplane", "SENT", false};
    // The program's own drafts, not the provider's: hence no Gmail label.
    case MailboxKind::drafts: return {"Drafts", "doc.text", nullptr, true};
    case MailboxKind::scheduled: return {"Scheduled", "clock.badge", nullptr, true};
    case MailboxKind::contacts: return {"Contacts", "person.2", nullptr, true};
    }
    // Reached only by a value outside the cases above, such as a bad cast. It gets empty texts, no
    // label and counts as local-only.
    return {"", "", nullptr, true};
}

} // namespace

QString rawValue(MailboxKind kind) { return table.rawValue(kind); }

template <>
std::optional<MailboxKind> fromRawValue<MailboxKind>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<MailboxKind> allCases<MailboxKind>() { return table.allCases(); }

QString title(MailboxKind kind) { return QString::fromLatin1(presentation(kind).title); }

QString systemImage(MailboxKind kind) { return QString::fromLatin1(presentation(kind).systemImage); }

// Sent gives "SENT", while Drafts and Archive give no value, so callers must test the result
// before using it.
std::optional<QString> gmailLabelID(MailboxKind kind)
{
    // Without this test a null label would become an optional holding empty text, which a caller
    // would take for a label.
    if (const char *label = presentation(kind).gmailLabelID)
        return QString::fromLatin1(label);
    return std::nullopt;
}

bool isLocalOnly(MailboxKind kind) { return presentation(kind).localOnly; }

// Account a1 with Trash gives a1|trash. The raw value is used and not the title, so rewording a
// title leaves the keys unchanged. No raw value contains '|', so the last '|' always separates the
// two parts.
QString mailboxKey(const QString &accountID, MailboxKind kind)
{
    return accountID + QLatin1Char('|') + rawValue(kind);
}

} // namespace pelmar
