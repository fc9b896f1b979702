// What an IMAP server reports about a message, turned into the shared MailMessage: the
// list form from envelope data, the full form with bodies, preview and attachments.
#pragma once

#include "models/MailMessage.h"
#include "services/imap/IMAPConnection.h"

namespace pelmar {

class IMAPMessageMapper
{
public:
    IMAPMessageMapper() = delete;

    // `now` stands in for a message with neither Date nor internal date. `info` must carry
    // a UID: the identifier is made of it. The copy is marked `bodyDeferred`.
    static MailMessage listMessage(const IMAPMessageInfo &info, const QString &folder, const QString &accountID,
                                   Date now);
    // The list form plus bodies (from the parts whose data was fetched), preview and attachments.
    static MailMessage fullMessage(const IMAPMessageInfo &info, const QString &folder, const QString &accountID,
                                   Date now);

    // Marked \Deleted: left behind by a move without EXPUNGE (here or by another client),
    // on its way out; not mail to show.
    static bool isDeleted(const IMAPMessageInfo &info);
    // Not marked \Seen.
    static bool isUnread(const IMAPMessageInfo &info);
    static bool isStarred(const IMAPMessageInfo &info);
    // A body part: text/plain or text/html, not marked as an attachment.
    static bool isBodyPart(const IMAPBodyPart &part);
    // The part's bytes with the transfer encoding undone.
    static QByteArray decodedData(const IMAPBodyPart &part, const QByteArray &raw);
    // The display name of the first From entry (trimmed), else its address; the raw text
    // only when it holds no address at all.
    static QString senderName(const IMAPMessageInfo &info);
    static QString senderEmail(const IMAPMessageInfo &info);
    // A name safe to use as the last component of a path: no folders, no control
    // characters, never "." or ".."; empty when nothing usable is left.
    static QString safeFileName(const QString &name);
    // RFC 5322 date text, or nothing.
    static std::optional<Date> parseDate(const QString &text);
};

} // namespace pelmar
