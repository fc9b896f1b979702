// Reading an IMAP account: pages from the newest end of a folder, starred and text
// search, the one-message conversation, and attachment bytes on demand.
#include "services/imap/IMAPSMTPServiceCore.h"

#include "services/imap/IMAPMessageMapper.h"

#include <algorithm>

namespace pelmar {

namespace {

int keptCount(int maxResults) { return maxResults < 1 ? 1 : maxResults; }

std::uint32_t offsetOf(const std::optional<QString> &token)
{
    if (!token || !token->startsWith(QStringLiteral("offset:")))
        return 0;
    const QStringView digits = QStringView(*token).sliced(7);
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    if (!ok || value == 0 || value > 0xFFFFFFFFull)
        return 0;
    return std::uint32_t(value);
}

// Light information for each UID, one request each, skipping UIDs that are gone; newest
// date first, equal dates in their order.
QList<MailMessage> messagesFor(IMAPConnection &server, const QList<std::uint32_t> &uids, const QString &folder,
                               const QString &accountID)
{
    const Date now = Date::currentDate();
    QList<MailMessage> messages;
    for (const std::uint32_t uid : uids) {
        if (auto info = server.fetchUID(uid, IMAPConnection::Depth::light))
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
        const std::uint32_t count = selection.exists;
        const std::uint32_t offset = offsetOf(pageToken);
        if (offset >= count)
            return page;
        const std::uint32_t remaining = count - offset;
        const std::uint32_t size = maxResults >= 2 ? std::min<std::uint32_t>(remaining, std::uint32_t(maxResults)) : 1;
        QList<IMAPMessageInfo> records =
            job.server->fetchRange(remaining - size + 1, remaining, IMAPConnection::Depth::light);
        // Without a UID a message cannot be named again later: it is left out. A page of
        // nothing but such records would show a full folder as empty: that is an error.
        const bool hadRecords = !records.isEmpty();
        records.removeIf([](const IMAPMessageInfo &record) { return !record.uid; });
        if (hadRecords && records.isEmpty())
            throw IMAPAccountError::unsupported(IMAPAccountError::missingUIDsText);
        std::sort(records.begin(), records.end(),
                  [](const IMAPMessageInfo &a, const IMAPMessageInfo &b) { return a.sequence > b.sequence; });
        const Date now = Date::currentDate();
        page.messages.reserve(records.size());
        for (const IMAPMessageInfo &record : std::as_const(records))
            page.messages.append(IMAPMessageMapper::listMessage(record, folder, accountID, now));
        if (quint64(offset) + size < count)
            page.nextPageToken = QStringLiteral("offset:") + QString::number(quint64(offset) + size);
        return page;
    };
    QCoro::Task<MailPage> running = withIMAP<MailPage>(accountID, stop, std::move(operation));
    MailPage page = co_await running;
    co_return page;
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
        if (!info)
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
