// One IMAP session over libetpan, blocking, for one worker thread: connect (implicit TLS or
// STARTTLS), log in, and the few commands the provider needs, with plain C++ results.
#pragma once

#include "models/MailServerSecurity.h"
#include "services/imap/MailTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct mailimap;
struct mailimap_set;
struct mailimap_search_key;

namespace pelmar {

enum class IMAPFolderRole { inbox, archive, sent, drafts, trash, junk, flagged };

struct IMAPFolder
{
    // The name exactly as the server lists it (modified UTF-7, delimiter and all).
    QString name;
    QList<IMAPFolderRole> specialUse; // from the server's attributes only
    bool selectable = true;
};

struct IMAPBodyPart
{
    QString section;      // "1", "1.2"; "1" for a message that is a single part
    QString contentType;  // "text/plain"; parameters not included
    QString charset;      // empty when not given
    QString disposition;  // as sent ("attachment", "inline"), empty when none
    QString encoding;     // "base64", "quoted-printable", "7bit" …, lower-cased
    std::optional<QString> fileName;
    std::optional<QString> contentID;
    std::optional<qint64> size;
    std::optional<QByteArray> data; // raw bytes when fetched (transfer encoding kept)
};

struct IMAPAddress
{
    QString name;  // the display name as sent (encoded words kept), may be empty
    QString email; // mailbox@host
};

struct IMAPMessageInfo
{
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uid;
    std::optional<QString> subject;
    std::optional<QString> date;      // the envelope's Date text
    std::optional<QString> messageID;
    QList<IMAPAddress> fromAddresses; // the envelope's From, entries with an address
    QString fromText;                 // the From entries as text, names and all
    QList<QString> to;
    QList<QString> cc;
    std::optional<QDateTime> internalDate;
    QList<QString> flags;             // "\Seen", "\Flagged", keywords as sent
    std::optional<qint64> size;
    QList<IMAPBodyPart> parts;        // leaf parts in body-structure order (full fetch only)
    bool hasBodyStructure = false;
};

struct IMAPSelection
{
    std::uint32_t exists = 0;
    std::uint32_t uidValidity = 0;
    std::optional<std::uint64_t> highestModSeq;
    // PERMANENTFLAGS as sent: flags and keywords, and \* when new keywords may be made.
    QList<QString> permanentFlags;

    bool keepsKeyword(const QString &keyword) const
    {
        return permanentFlags.contains(QStringLiteral("\\*")) || permanentFlags.contains(keyword);
    }
};

struct IMAPMoveResult
{
    std::optional<std::uint32_t> newUID; // when the server reported COPYUID
};

// Not thread-safe: every call on the one thread that owns it. Failures throw
// MailClientError; nothing thrown or logged ever carries the password.
class IMAPConnection
{
public:
    enum class Depth { flags, light, full };

    // The largest message part Pelmar downloads (an attachment, or the texts of one
    // message together), as the server stated or sends it: 100 MiB of content in
    // base64 with its line breaks.
    static constexpr qint64 largestPartBytes = 140LL * 1024 * 1024;
    // What the answer to a part download may hold besides the part itself.
    static constexpr qint64 partAnswerSlack = 64 * 1024;

    IMAPConnection(QString host, int port, MailServerSecurity security, MailTransportOptions options,
                   CancelFlag cancel);
    ~IMAPConnection();
    IMAPConnection(const IMAPConnection &) = delete;
    IMAPConnection &operator=(const IMAPConnection &) = delete;

    // Greeting and, for STARTTLS, the upgrade: a server that does not offer it is left
    // before anything else is sent, and whatever it sent before the switch is dropped.
    void connect();
    void login(const QString &user, const QString &password);
    QList<IMAPFolder> listFolders();
    // With `withModSeq`, on a server with CONDSTORE, the selection reports the folder's
    // highest mod-sequence.
    IMAPSelection select(const QString &folder, bool withModSeq = false);
    bool hasCapability(const char *name) const;

    QList<IMAPMessageInfo> fetchRange(std::uint32_t first, std::uint32_t last, Depth depth);
    std::optional<IMAPMessageInfo> fetchUID(std::uint32_t uid, Depth depth);
    // One UID FETCH of many UIDs; only records of those UIDs come back. `Depth::flags`
    // asks for nothing but the UID and the flags.
    QList<IMAPMessageInfo> fetchUIDs(const QList<std::uint32_t> &uids, Depth depth);
    // UID FETCH of the UIDs' flags, only of those changed after `modSeq` (CONDSTORE).
    QList<IMAPMessageInfo> fetchFlagsChangedSince(const QList<std::uint32_t> &uids, std::uint64_t modSeq);
    // Refused (the connection closed) when the answer would hold more than `largest`
    // bytes of part and partAnswerSlack besides.
    QByteArray fetchSection(std::uint32_t uid, const QString &section, qint64 largest = largestPartBytes);
    // UIDs in ascending order. The text travels as a quoted string or a literal.
    // Messages marked \Deleted (left by a move without EXPUNGE) are not mail: no search
    // but searchHeader finds them.
    QList<std::uint32_t> searchFlagged();
    QList<std::uint32_t> searchText(const QString &text);
    // Among the messages with sequence numbers first to last, those with a UID below
    // `belowUID` when given.
    QList<std::uint32_t> searchSequences(std::uint32_t first, std::uint32_t last, std::optional<std::uint32_t> belowUID);
    // Which of the UIDs the folder still holds.
    QList<std::uint32_t> searchUIDs(const QList<std::uint32_t> &uids);
    QList<std::uint32_t> searchHeader(const QString &field, const QString &value);

    // \Seen, \Flagged, \Deleted, \Answered or a keyword ("$Forwarded").
    void storeFlag(std::uint32_t uid, const QString &flag, bool add);
    // MOVE when offered; else COPY, \Deleted and, only with UIDPLUS, UID EXPUNGE of that UID.
    IMAPMoveResult move(std::uint32_t uid, const QString &destination);
    void expungeUID(std::uint32_t uid);
    void append(const QString &folder, const QByteArray &message, const QList<QString> &flags,
                const QDateTime &internalDate);
    // `folder` as the server names it (modified UTF-7 for non-ASCII names).
    void createFolder(const QString &folder);
    // LOGOUT (its answer not awaited) and close; never throws. A stopped operation closes
    // without a word.
    void disconnect() noexcept;
    // The LOGOUT of disconnect() alone, said at most once: the closing can then follow
    // when it suits the caller.
    void sayLogout() noexcept;

private:
    [[noreturn]] void fail(int code, const QString &what) const;
    void check(int code, const QString &what) const;
    void refreshCapabilities();
    // One command that takes no arguments, its tagged answer as a libetpan code.
    int commandWithoutArguments(const char *command);
    // Drops the capabilities known so far: the next answer that names them replaces them.
    void forgetCapabilities();
    bool knowsCapabilities() const;
    QList<IMAPMessageInfo> fetch(bool byUID, std::uint32_t first, std::uint32_t last, Depth depth);
    QList<IMAPMessageInfo> fetchSet(bool byUID, mailimap_set *set, Depth depth,
                                    std::optional<std::uint64_t> changedSince = std::nullopt);
    QList<std::uint32_t> searchUndeleted(mailimap_search_key *criteria);

    QString m_host;
    int m_port;
    MailServerSecurity m_security;
    MailTransportOptions m_options;
    CancelFlag m_cancel;
    mailimap *m_session = nullptr;
    bool m_saidLogout = false;
    MailTransport *m_transport = nullptr; // owned by the session's stream
    std::shared_ptr<const MailTransportStatus> m_status; // outlives the transport
};

// How the client reads libetpan's parsed answers, for the fuzzer to drive on answers
// parsed without a connection. Arguments are libetpan's own structures.
namespace imapdetail {
QList<IMAPBodyPart> bodyParts(const void *mailimapBody);
IMAPMessageInfo messageInfo(const void *mailimapMsgAtt);
std::optional<QByteArray> sectionData(const void *mailimapMsgAtt);
std::optional<IMAPFolder> folder(const void *mailimapMailboxList);
// Search results (a clist of UIDs): ascending, without repeats or 0.
QList<std::uint32_t> uids(void *clistOfUIDs);
} // namespace imapdetail

} // namespace pelmar
