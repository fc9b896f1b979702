// Gmail message and label actions: trash and untrash, permanent deletion, label changes
// of one message, label creation, renaming and deletion, and attachment download.
#include "services/gmail/GmailService.h"

#include "services/signin/OAuthError.h"

#include <QJsonValue>

namespace pelmar {

using namespace gmailwire;

namespace {

const QString unreadLabel = QStringLiteral("UNREAD");
const QString inboxLabel = QStringLiteral("INBOX");
const QString starredLabel = QStringLiteral("STARRED");
const QString spamLabel = QStringLiteral("SPAM");
const QString trashLabel = QStringLiteral("TRASH");

QString messagePath(const QString &messageID, QLatin1String suffix = {})
{
    return QStringLiteral("messages/") + GmailService::pathSegment(messageID) + suffix;
}

QString labelPath(const QString &labelID)
{
    return QStringLiteral("labels/") + GmailService::pathSegment(labelID);
}

// The labels an undone trash puts back: those that say where the message was, not what
// state it is in (a read mark since is kept) and not those Gmail alone sets.
QList<QString> placesToRestore(const MessageOrigin &origin)
{
    static const QSet<QString> notPlaces{trashLabel, unreadLabel, starredLabel, QStringLiteral("SENT"),
                                         QStringLiteral("DRAFT"), QStringLiteral("CHAT")};
    QList<QString> candidates = origin.labelIDs;
    if (origin.labelID)
        candidates.append(*origin.labelID);
    // A copy that came without its labels still says which list it was in.
    if (origin.mailbox == MailboxKind::inbox)
        candidates.append(inboxLabel);
    else if (origin.mailbox == MailboxKind::spam)
        candidates.append(spamLabel);
    QList<QString> places;
    for (const QString &label : std::as_const(candidates)) {
        if (!label.isEmpty() && !notPlaces.contains(label) && !places.contains(label))
            places.append(label);
    }
    return places;
}

OAuthError attachmentTooLarge(const QString &fileName)
{
    return OAuthError::server(QStringLiteral("The attachment ") + fileName
                              + QStringLiteral(" is too large to download."));
}

} // namespace

// ---- Common paths ----------------------------------------------------------------------

QCoro::Task<QByteArray> GmailService::accountRequest(QString accountID, QString path, QByteArray method,
                                                     std::optional<QByteArray> body, StopToken stop)
{
    QCoro::Task<OAuthToken> obtaining = storedValidToken(accountID, stop);
    const OAuthToken token = co_await obtaining;
    QCoro::Task<QByteArray> requesting = request(std::move(path), std::move(method), std::move(body), token,
                                                 std::move(accountID), 0, 0, false, std::move(stop));
    QByteArray answer = co_await requesting;
    co_return answer;
}

QCoro::Task<void> GmailService::modifyLabels(QString messageID, QString accountID, QList<QString> addLabelIds,
                                             QList<QString> removeLabelIds, StopToken stop)
{
    const QByteArray body = encodeBody(ModifyLabelsPayload{std::move(addLabelIds), std::move(removeLabelIds)});
    const QString path = messagePath(messageID, QLatin1String("/modify"));
    QCoro::Task<QByteArray> modifying =
        accountRequest(std::move(accountID), path, QByteArrayLiteral("POST"), body, std::move(stop));
    co_await modifying;
}

QCoro::Task<GmailLabel> GmailService::writeLabel(QString path, QByteArray method, QString name, QString accountID,
                                                 StopToken stop)
{
    LabelMutationPayload payload;
    payload.name = std::move(name);
    QCoro::Task<QByteArray> writing = accountRequest(std::move(accountID), std::move(path), std::move(method),
                                                     encodeBody(payload), std::move(stop));
    const QByteArray answer = co_await writing;
    co_return labelFromResponse(decodeAnswer<LabelResponse>(answer), QStringLiteral("USER"));
}

// ---- Trash and deletion ----------------------------------------------------------------

QCoro::Task<void> GmailService::moveToTrash(QString messageID, QString accountID, StopToken stop)
{
    const QString path = messagePath(messageID, QLatin1String("/trash"));
    QCoro::Task<QByteArray> trashing = accountRequest(std::move(accountID), path, QByteArrayLiteral("POST"),
                                                      QByteArrayLiteral("{}"), std::move(stop));
    co_await trashing;
}

// Gmail's identifiers survive every label change: the message comes back under its own.
// An undo puts back the labels it had in the same request that takes it out of the trash,
// so that it is either where it was or still in the trash, never half-way.
QCoro::Task<QString> GmailService::restoreFromTrash(QString messageID, QString accountID,
                                                    std::optional<MessageOrigin> origin, StopToken stop)
{
    if (origin) {
        if (QList<QString> places = placesToRestore(*origin); !places.isEmpty()) {
            QCoro::Task<void> modifying =
                modifyLabels(messageID, std::move(accountID), std::move(places), {trashLabel}, std::move(stop));
            co_await modifying;
            co_return messageID;
        }
    }
    const QString path = messagePath(messageID, QLatin1String("/untrash"));
    QCoro::Task<QByteArray> untrashing = accountRequest(std::move(accountID), path, QByteArrayLiteral("POST"),
                                                        QByteArrayLiteral("{}"), std::move(stop));
    co_await untrashing;
    co_return messageID;
}

QCoro::Task<void> GmailService::permanentlyDelete(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QByteArray> deleting = accountRequest(std::move(accountID), messagePath(messageID),
                                                      QByteArrayLiteral("DELETE"), std::nullopt, std::move(stop));
    co_await deleting;
}

// ---- Label changes of one message --------------------------------------------------------

QCoro::Task<void> GmailService::markAsRead(QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {}, {unreadLabel}, std::move(stop));
}

QCoro::Task<void> GmailService::markAsUnread(QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {unreadLabel}, {}, std::move(stop));
}

// Only "INBOX" goes: the message keeps every other label it has.
QCoro::Task<void> GmailService::archive(QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {}, {inboxLabel}, std::move(stop));
}

QCoro::Task<QString> GmailService::restoreToInbox(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> modifying = modifyLabels(messageID, std::move(accountID), {inboxLabel}, {}, std::move(stop));
    co_await modifying;
    co_return messageID;
}

QCoro::Task<void> GmailService::setStarred(bool starred, QString messageID, QString accountID, StopToken stop)
{
    if (starred)
        return modifyLabels(std::move(messageID), std::move(accountID), {starredLabel}, {}, std::move(stop));
    return modifyLabels(std::move(messageID), std::move(accountID), {}, {starredLabel}, std::move(stop));
}

QCoro::Task<void> GmailService::applyLabel(QString labelID, QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {labelID}, {}, std::move(stop));
}

QCoro::Task<void> GmailService::removeLabel(QString labelID, QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {}, {labelID}, std::move(stop));
}

// Takes away "INBOX" only, also for a message that is not in the inbox, and never a
// label the message was filed under before.
QCoro::Task<void> GmailService::moveToLabel(QString labelID, QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {labelID}, {inboxLabel}, std::move(stop));
}

QCoro::Task<void> GmailService::reportSpam(QString messageID, QString accountID, StopToken stop)
{
    return modifyLabels(std::move(messageID), std::move(accountID), {spamLabel}, {inboxLabel}, std::move(stop));
}

QCoro::Task<QString> GmailService::restoreFromSpam(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> modifying =
        modifyLabels(messageID, std::move(accountID), {inboxLabel}, {spamLabel}, std::move(stop));
    co_await modifying;
    co_return messageID;
}

// ---- Labels ------------------------------------------------------------------------------

// The name goes out exactly as typed; Gmail is the judge of what it accepts.
QCoro::Task<GmailLabel> GmailService::createLabel(QString name, QString accountID, StopToken stop)
{
    return writeLabel(QStringLiteral("labels"), QByteArrayLiteral("POST"), std::move(name), std::move(accountID),
                      std::move(stop));
}

// Both visibility values are sent again with the new name.
QCoro::Task<GmailLabel> GmailService::renameLabel(QString labelID, QString newName, QString accountID,
                                                  StopToken stop)
{
    QCoro::Task<GmailLabel> renaming = writeLabel(labelPath(labelID), QByteArrayLiteral("PATCH"), std::move(newName),
                                                  std::move(accountID), std::move(stop));
    GmailLabel label = co_await renaming;
    co_return label;
}

QCoro::Task<void> GmailService::deleteLabel(QString labelID, QString accountID, StopToken stop)
{
    QCoro::Task<QByteArray> deleting = accountRequest(std::move(accountID), labelPath(labelID),
                                                      QByteArrayLiteral("DELETE"), std::nullopt, std::move(stop));
    co_await deleting;
}

// ---- Attachments -------------------------------------------------------------------------

QCoro::Task<QByteArray> GmailService::attachmentData(QString messageID, IncomingAttachment attachment,
                                                     QString accountID, StopToken stop)
{
    // Small parts arrive inside the message itself and need no request, nor a token.
    if (attachment.embeddedData)
        co_return *attachment.embeddedData;
    if (!attachment.attachmentID) {
        throw OAuthError::server(QStringLiteral("Gmail did not provide downloadable data for ") + attachment.fileName
                                 + QLatin1Char('.'));
    }

    const QString path = messagePath(messageID, QLatin1String("/attachments/")) + GmailService::pathSegment(*attachment.attachmentID);
    QCoro::Task<QByteArray> downloading =
        accountRequest(std::move(accountID), path, QByteArrayLiteral("GET"), std::nullopt, std::move(stop));
    const QByteArray answer = co_await downloading;
    co_return attachmentBytes(answer, attachment.fileName);
}

QByteArray GmailService::attachmentBytes(const QByteArray &answer, const QString &fileName, qint64 limit)
{
    // Base64 takes four characters for every three bytes; the JSON around "data" is small.
    // A longer answer cannot hold an attachment within the limit, and parsing it would
    // cost several times its size.
    if (answer.size() / 4 * 3 > limit + 64 * 1024)
        throw attachmentTooLarge(fileName);
    QString data = decodeAnswer<AttachmentResponse>(answer).data;

    // Gmail sends the URL-safe alphabet and usually leaves out the trailing "=".
    data.replace(QLatin1Char('-'), QLatin1Char('+'));
    data.replace(QLatin1Char('_'), QLatin1Char('/'));
    data.append(QString((4 - data.size() % 4) % 4, QLatin1Char('=')));
    QByteArray bytes;
    try {
        bytes = json::fromJsonValue<QByteArray>(QJsonValue(data));
    } catch (const json::DecodeError &) {
        throw OAuthError::server(QStringLiteral("The attachment data for ") + fileName
                                 + QStringLiteral(" could not be decoded."));
    }
    if (bytes.size() > limit)
        throw attachmentTooLarge(fileName);
    return bytes;
}

} // namespace pelmar
