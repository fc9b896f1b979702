// Reading an IMAP account: pages from the newest end of a folder, starred and text
// search, the one-message conversation, and attachment bytes on demand.
#include "services/imap/IMAPSMTPServiceCore.h"

#include "services/imap/IMAPMessageMapper.h"
#include "services/imap/MailClientError.h"

#include <algorithm>

namespace pelmar {

namespace {

int keptCount(int maxResults) { return maxResults < 1 ? 1 : maxResults; }

// Where a page starts. "uid:N": below UID N, which stays right whatever other clients
// expunge meanwhile. "offset:N", the form of earlier versions that a cache may still hold:
// below the newest N messages as the folder stands now.
struct PageStart
{
    std::optional<std::uint32_t> belowUID;
    std::uint32_t offset = 0;
};

std::optional<std::uint32_t> positiveNumber(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    if (!ok || value == 0 || value > 0xFFFFFFFFull)
        return std::nullopt;
    return std::uint32_t(value);
}

PageStart pageStart(const std::optional<QString> &token)
{
    if (!token)
        return {};
    if (token->startsWith(QLatin1String("uid:"))) {
        // A UID below which nothing can lie (0 or no number) starts from the newest end.
        if (const std::optional<std::uint32_t> uid = positiveNumber(QStringView(*token).sliced(4)))
            return {uid, 0};
        return {};
    }
    if (token->startsWith(QLatin1String("offset:")))
        return {std::nullopt, positiveNumber(QStringView(*token).sliced(7)).value_or(0)};
    return {};
}

// Searches widen from this many sequence numbers up to the last; every answer stays
// small however large the folder, and a page of a folder whose UIDs run close to its
// sequence numbers costs one search.
constexpr std::uint32_t kFirstWindow = 256;
constexpr std::uint32_t kLargestWindow = 16384;

struct PageUIDs
{
    QList<std::uint32_t> uids; // ascending
    bool more = false;
};

// The `size` highest UIDs of messages not marked \Deleted with sequence numbers up to
// `top` and UIDs below `belowUID` (when given). A UID is never below its sequence number,
// so nothing at or above sequence `belowUID` can qualify.
PageUIDs pageUIDs(IMAPConnection &server, std::uint32_t top, std::optional<std::uint32_t> belowUID,
                  std::uint32_t size)
{
    PageUIDs page;
    if (belowUID)
        top = std::min(top, *belowUID - 1);
    std::uint32_t window = std::max(kFirstWindow, size * 2);
    while (top >= 1 && std::uint32_t(page.uids.size()) <= size) {
        const std::uint32_t bottom = top > window ? top - window + 1 : 1;
        page.uids = server.searchSequences(bottom, top, belowUID) + page.uids;
        top = bottom - 1;
        window = std::min(window * 2, kLargestWindow);
    }
    page.more = top >= 1 || std::uint32_t(page.uids.size()) > size;
    page.uids = page.uids.mid(std::max<qsizetype>(0, page.uids.size() - size));
    return page;
}

// Light information for each UID, one request each, skipping UIDs that are gone; newest
// date first, equal dates in their order.
QList<MailMessage> messagesFor(IMAPConnection &server, const QList<std::uint32_t> &uids, const QString &folder,
                               const QString &accountID)
{
    const Date now = Date::currentDate();
    QList<MailMessage> messages;
    for (const std::uint32_t uid : uids) {
        std::optional<IMAPMessageInfo> info = server.fetchUID(uid, IMAPConnection::Depth::light);
        if (info && !IMAPMessageMapper::isDeleted(*info))
            messages.append(IMAPMessageMapper::listMessage(*info, folder, accountID, now));
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });
    return messages;
}

QList<std::uint32_t> lastOf(const QList<std::uint32_t> &uids, int maxResults)
{
    const qsizetype kept = std::min<qsizetype>(uids.size(), keptCount(maxResults));
    return uids.mid(uids.size() - kept);
}

} // namespace

QCoro::Task<MailPage> IMAPSMTPService::mailboxPage(QString accountID, MailboxKind mailbox,
                                                   std::optional<QString> pageToken, int maxResults, StopToken stop)
{
    std::function<MailPage(Job &)> operation = [accountID, mailbox, pageToken, maxResults](Job &job) {
        const QString folder = job.folders().folder(mailbox);
        // No such folder on the server: nothing is in it (never the inbox in its place).
        if (folder.isEmpty())
            return MailPage{};
        const IMAPSelection selection = job.selectForListing(folder);
        MailPage page;
        if (mailbox == MailboxKind::starred) {
            const QList<std::uint32_t> uids = lastOf(job.server->searchFlagged(), maxResults);
            page.messages = messagesFor(*job.server, uids, folder, accountID);
            return page;
        }
        const PageStart start = pageStart(pageToken);
        if (start.offset >= selection.exists)
            return page;
        const std::uint32_t size = maxResults >= 2 ? std::uint32_t(maxResults) : 1;
        const PageUIDs found = pageUIDs(*job.server, selection.exists - start.offset, start.belowUID, size);
        if (found.uids.isEmpty())
            return page;
        QList<IMAPMessageInfo> records = job.server->fetchUIDs(found.uids, IMAPConnection::Depth::light);
        // The search found these messages: a fetch that brings none of them back (records
        // without their UIDs are dropped) would show a full folder as empty.
        if (records.isEmpty())
            throw IMAPAccountError::unsupported(IMAPAccountError::missingUIDsText);
        // Marked \Deleted by another client since the search: not mail either.
        records.removeIf([](const IMAPMessageInfo &record) { return IMAPMessageMapper::isDeleted(record); });
        std::sort(records.begin(), records.end(),
                  [](const IMAPMessageInfo &a, const IMAPMessageInfo &b) { return *a.uid > *b.uid; });
        const Date now = Date::currentDate();
        page.messages.reserve(records.size());
        for (const IMAPMessageInfo &record : std::as_const(records))
            page.messages.append(IMAPMessageMapper::listMessage(record, folder, accountID, now));
        if (found.more)
            page.nextPageToken = QStringLiteral("uid:") + QString::number(found.uids.first());
        return page;
    };
    QCoro::Task<MailPage> running = withIMAP<MailPage>(accountID, stop, std::move(operation));
    MailPage page = co_await running;
    co_return page;
}

QCoro::Task<MailboxReconciliation> IMAPSMTPService::reconcileMailbox(QString accountID, MailboxKind mailbox,
                                                                     QList<QString> heldIDs, StopToken stop)
{
    // Ids of other forms were not handed out here; they are left as they are.
    QHash<QString, QList<std::uint32_t>> held; // folder → UIDs
    for (const QString &id : std::as_const(heldIDs)) {
        if (!id.startsWith(QLatin1String("imapmsg:")))
            continue;
        try {
            const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(id);
            held[identifier.folder].append(identifier.uid);
        } catch (const IMAPAccountError &) {
        }
    }
    if (held.isEmpty())
        co_return MailboxReconciliation{};
    const QString markPrefix = rawValue(mailbox) + QLatin1Char('|');
    std::function<MailboxReconciliation(Job &)> operation = [held, markPrefix](Job &job) {
        MailboxReconciliation result;
        for (auto folder = held.cbegin(); folder != held.cend(); ++folder) {
            QList<std::uint32_t> uids = folder.value();
            std::sort(uids.begin(), uids.end());
            uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
            uids = uids.mid(std::max<qsizetype>(0, uids.size() - reconciledUIDLimit));
            const auto idOf = [&](std::uint32_t uid) { return IMAPMessageIdentifier{folder.key(), uid}.text(); };
            std::optional<IMAPSelection> selection;
            try {
                selection = job.server->select(folder.key(), true);
            } catch (const MailClientError &error) {
                // A refusal may pass (the folder busy, renamed back): its messages stay
                // unchecked rather than vanish.
                if (error.kind() != MailClientError::Kind::refused)
                    throw;
                continue;
            }
            const auto known = job.uidValidity.constFind(folder.key());
            // Renumbered (UIDVALIDITY changed): every identifier of it names nothing now.
            if (known != job.uidValidity.cend() && *known != selection->uidValidity) {
                for (const std::uint32_t uid : std::as_const(uids))
                    result.removedIDs.append(idOf(uid));
                continue;
            }
            const QList<std::uint32_t> present = job.server->searchUIDs(uids);
            const QSet<std::uint32_t> presentSet(present.cbegin(), present.cend());
            for (const std::uint32_t uid : std::as_const(uids)) {
                if (!presentSet.contains(uid))
                    result.removedIDs.append(idOf(uid));
            }
            // Flags: since the last mark for the UIDs it covers, all of them for the others.
            const QString markKey = markPrefix + folder.key();
            const auto mark = job.flagMarks.constFind(markKey);
            QList<std::uint32_t> sinceMark;
            QList<std::uint32_t> unmarked;
            const bool marked = selection->highestModSeq && mark != job.flagMarks.cend()
                                && mark->uidValidity == selection->uidValidity;
            for (const std::uint32_t uid : present)
                (marked && mark->uids.contains(uid) ? sinceMark : unmarked).append(uid);
            QList<IMAPMessageInfo> records = job.server->fetchUIDs(unmarked, IMAPConnection::Depth::flags);
            if (!sinceMark.isEmpty())
                records += job.server->fetchFlagsChangedSince(sinceMark, mark->modSeq);
            for (const IMAPMessageInfo &record : std::as_const(records)) {
                const QString id = idOf(*record.uid);
                // Marked \Deleted between the search and the fetch.
                if (IMAPMessageMapper::isDeleted(record))
                    result.removedIDs.append(id);
                else
                    result.flags.insert(id, {IMAPMessageMapper::isUnread(record), IMAPMessageMapper::isStarred(record)});
            }
            if (selection->highestModSeq)
                job.newFlagMarks.insert(markKey, {selection->uidValidity, *selection->highestModSeq, presentSet});
        }
        return result;
    };
    QCoro::Task<MailboxReconciliation> running =
        withIMAP<MailboxReconciliation>(accountID, stop, std::move(operation));
    MailboxReconciliation result = co_await running;
    co_return result;
}

QCoro::Task<MailPage> IMAPSMTPService::labelPage(QString, QString, std::optional<QString>, int, StopToken)
{
    co_return MailPage{};
}

QCoro::Task<QList<GmailLabel>> IMAPSMTPService::labels(QString, bool, StopToken)
{
    co_return QList<GmailLabel>{};
}

QCoro::Task<QList<MailMessage>> IMAPSMTPService::search(QString accountID, std::optional<QString> labelID,
                                                        QString query, int maxResults, StopToken stop)
{
    std::function<QList<MailMessage>(Job &)> operation = [accountID, labelID, query, maxResults](Job &job) {
        const IMAPFolderMap folders = job.folders();
        std::optional<MailboxKind> kind = labelID ? fromRawValue<MailboxKind>(*labelID) : std::nullopt;
        const QString folder = kind ? folders.folder(*kind) : folders.inbox;
        if (folder.isEmpty())
            return QList<MailMessage>{};
        job.selectForListing(folder);
        const QList<std::uint32_t> uids = lastOf(job.server->searchText(query), maxResults);
        return messagesFor(*job.server, uids, folder, accountID);
    };
    QCoro::Task<QList<MailMessage>> running = withIMAP<QList<MailMessage>>(accountID, stop, std::move(operation));
    QList<MailMessage> messages = co_await running;
    co_return messages;
}

QCoro::Task<QList<MailMessage>> IMAPSMTPService::thread(QString accountID, QString threadID, StopToken stop)
{
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(threadID);
    std::function<QList<MailMessage>(Job &)> operation = [accountID, identifier](Job &job) {
        job.selectToOpen(identifier);
        std::optional<IMAPMessageInfo> info = job.server->fetchUID(identifier.uid, IMAPConnection::Depth::full);
        if (!info || IMAPMessageMapper::isDeleted(*info))
            return QList<MailMessage>{};
        // The texts of one message together stay within one part's limit.
        qint64 left = IMAPConnection::largestPartBytes;
        for (IMAPBodyPart &part : info->parts) {
            if (!IMAPMessageMapper::isBodyPart(part))
                continue;
            if (part.size && *part.size > left)
                throw IMAPAccountError::unsupported(IMAPAccountError::partTooLargeText);
            part.data = job.server->fetchSection(identifier.uid, part.section, left);
            left -= part.data->size();
        }
        return QList<MailMessage>{IMAPMessageMapper::fullMessage(*info, identifier.folder, accountID,
                                                                 Date::currentDate())};
    };
    QCoro::Task<QList<MailMessage>> running = withIMAP<QList<MailMessage>>(accountID, stop, std::move(operation));
    QList<MailMessage> messages = co_await running;
    co_return messages;
}

QCoro::Task<QByteArray> IMAPSMTPService::attachmentData(QString messageID, IncomingAttachment attachment,
                                                        QString accountID, StopToken stop)
{
    if (attachment.embeddedData) {
        QByteArray embedded = *attachment.embeddedData;
        co_return embedded;
    }
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(messageID);
    const std::optional<QString> section = attachment.attachmentID;
    std::function<QByteArray(Job &)> operation = [identifier, section](Job &job) {
        job.selectToOpen(identifier);
        std::optional<IMAPMessageInfo> info = job.server->fetchUID(identifier.uid, IMAPConnection::Depth::full);
        if (!info)
            throw IMAPAccountError::invalidMessageIdentifier();
        const auto part = std::find_if(info->parts.cbegin(), info->parts.cend(),
                                       [&](const IMAPBodyPart &p) { return section && p.section == *section; });
        if (part == info->parts.cend())
            throw IMAPAccountError::unsupported(IMAPAccountError::attachmentText);
        if (part->size && *part->size > IMAPConnection::largestPartBytes)
            throw IMAPAccountError::unsupported(IMAPAccountError::partTooLargeText);
        return IMAPMessageMapper::decodedData(*part, job.server->fetchSection(identifier.uid, part->section));
    };
    QCoro::Task<QByteArray> running = withIMAP<QByteArray>(accountID, stop, std::move(operation));
    QByteArray data = co_await running;
    co_return data;
}

} // namespace pelmar
