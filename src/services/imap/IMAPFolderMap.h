// The folders that play a role on one IMAP account (inbox, archive, sent …), found from
// the server's list, and the folder each mailbox kind is read from.
#pragma once

#include "models/MailboxKind.h"
#include "services/imap/IMAPConnection.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct IMAPFolderMap
{
    QString inbox;
    QString archive;
    QString sent;
    QString drafts;
    QString trash;
    QString junk;
    std::optional<QString> flagged;
    // Roles no folder on the server plays: their fields hold a name the server does not
    // have, which no operation may use (an archive must never land in the inbox).
    QList<IMAPFolderRole> missing;

    // The server's special-use attributes first, then the usual names of each role (in
    // the languages servers name them), then our own name rules; else the role is missing.
    static IMAPFolderMap fromFolders(const QList<IMAPFolder> &folders);
    // Empty when the kind's folder is missing on the server.
    QString folder(MailboxKind kind) const;
    // The folder of a role; throws IMAPAccountError with a sentence when the server has none.
    QString folderFor(IMAPFolderRole role) const;
    bool has(IMAPFolderRole role) const { return !missing.contains(role); }

    friend bool operator==(const IMAPFolderMap &, const IMAPFolderMap &) = default;

private:
    // The role's field as it stands, found or not (flagged: the inbox when none).
    QString field(IMAPFolderRole role) const;
};

// The folder the client itself gives a role, by attribute or by its usual names.
std::optional<QString> folderWithRole(const QList<IMAPFolder> &folders, IMAPFolderRole role);

// The role's folder as people call it ("Archive", "Sent", "Spam" …).
QString roleTitle(IMAPFolderRole role);
// "Pelmar found no Archive or Spam folder on this server." for the missing roles; empty
// when none is missing.
QString missingFoldersSentence(const QList<IMAPFolderRole> &missing);

} // namespace pelmar
