// The folders that play a role on one IMAP account (inbox, archive, sent …), found from
// the server's list, and the folder each mailbox kind is read from.
#include "services/imap/IMAPFolderMap.h"

#include <QStringList>

namespace pelmar {

namespace {

QStringList namesOf(IMAPFolderRole role)
{
    switch (role) {
    case IMAPFolderRole::archive:
        return {"archive", "archives", "all mail", "[gmail]/all mail"};
    case IMAPFolderRole::sent:
        return {"sent", "sent messages", "sent items", "[gmail]/sent mail"};
    case IMAPFolderRole::drafts:
        return {"drafts", "[gmail]/drafts"};
    case IMAPFolderRole::trash:
        return {"trash", "deleted messages", "deleted items", "[gmail]/trash"};
    case IMAPFolderRole::junk:
        return {"junk", "spam", "junk e-mail", "[gmail]/spam"};
    case IMAPFolderRole::flagged:
        return {"starred", "flagged", "[gmail]/starred"};
    case IMAPFolderRole::inbox:
        return {};
    }
    return {};
}

// The lower-cased full name, its last component split at "/" and ".", and all components
// but the first joined with one space.
bool hasUsualName(const QString &name, const QStringList &names)
{
    const QString lower = name.toLower();
    if (names.contains(lower))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/.]"));
    const QStringList parts = lower.split(separators);
    if (parts.size() > 1) {
        if (names.contains(parts.last()))
            return true;
        if (names.contains(parts.mid(1).join(u' ')))
            return true;
    }
    return false;
}

std::optional<QString> firstContaining(const QList<IMAPFolder> &folders, const QStringList &words)
{
    for (const IMAPFolder &folder : folders) {
        for (const QString &word : words) {
            if (folder.name.contains(word, Qt::CaseInsensitive))
                return folder.name;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> folderWithRole(const QList<IMAPFolder> &folders, IMAPFolderRole role)
{
    for (const IMAPFolder &folder : folders) {
        if (folder.specialUse.contains(role))
            return folder.name;
    }
    if (role == IMAPFolderRole::inbox) {
        for (const IMAPFolder &folder : folders) {
            if (folder.name.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0)
                return folder.name;
        }
        return std::nullopt;
    }
    const QStringList names = namesOf(role);
    for (const IMAPFolder &folder : folders) {
        if (folder.selectable && hasUsualName(folder.name, names))
            return folder.name;
    }
    return std::nullopt;
}

IMAPFolderMap IMAPFolderMap::fromFolders(const QList<IMAPFolder> &folders)
{
    const auto pick = [&](IMAPFolderRole role, const QStringList &words, const char *fallback) {
        if (auto found = folderWithRole(folders, role))
            return *found;
        if (auto byName = firstContaining(folders, words))
            return *byName;
        return QString::fromLatin1(fallback);
    };
    IMAPFolderMap map;
    map.inbox = pick(IMAPFolderRole::inbox, {}, "INBOX");
    map.archive = pick(IMAPFolderRole::archive, {QStringLiteral("archive")}, "");
    if (map.archive.isEmpty())
        map.archive = map.inbox;
    map.sent = pick(IMAPFolderRole::sent, {QStringLiteral("sent")}, "Sent");
    map.drafts = pick(IMAPFolderRole::drafts, {}, "Drafts");
    map.trash = pick(IMAPFolderRole::trash, {QStringLiteral("trash")}, "Trash");
    map.junk = pick(IMAPFolderRole::junk, {QStringLiteral("spam"), QStringLiteral("junk")}, "Spam");
    map.flagged = folderWithRole(folders, IMAPFolderRole::flagged);
    return map;
}

QString IMAPFolderMap::folder(MailboxKind kind) const
{
    switch (kind) {
    case MailboxKind::allMail:
    case MailboxKind::archive:
        return archive;
    case MailboxKind::starred:
        return flagged.value_or(inbox);
    case MailboxKind::spam:
        return junk;
    case MailboxKind::trash:
        return trash;
    case MailboxKind::sent:
        return sent;
    case MailboxKind::drafts:
        return drafts;
    default:
        return inbox;
    }
}

} // namespace pelmar
