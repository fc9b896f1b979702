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

    // The server's special-use attributes first, then the usual names of each role, then
    // our own name rules and defaults (archive falls back to the inbox).
    static IMAPFolderMap fromFolders(const QList<IMAPFolder> &folders);
    QString folder(MailboxKind kind) const;

    friend bool operator==(const IMAPFolderMap &, const IMAPFolderMap &) = default;
};

// The folder the client itself gives a role, by attribute or by its usual names.
std::optional<QString> folderWithRole(const QList<IMAPFolder> &folders, IMAPFolderRole role);

} // namespace pelmar
