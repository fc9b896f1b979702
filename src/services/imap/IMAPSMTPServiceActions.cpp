// Message actions of an IMAP account: moves between role folders and back, flags, and
// deleting one message for good (only where UIDPLUS can expunge exactly that message).
#include "services/imap/IMAPSMTPServiceCore.h"

namespace pelmar {

namespace {

const QString kSameFolderText = QStringLiteral("The message is already in the folder it would be moved to.");

} // namespace

QCoro::Task<void> IMAPSMTPService::move(QString messageID, QString accountID, IMAPFolderRole destination,
                                        StopToken stop)
{
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(messageID);
    std::function<bool(Job &)> operation = [identifier, destination, messageID](Job &job) {
        // A role the server has no folder for fails here with its sentence, before anything
        // moves: an archive never lands in the inbox.
        const QString target = job.folders().folderFor(destination);
        // Moving a message onto its own folder would only renumber it.
        if (target == identifier.folder)
            throw IMAPAccountError::unsupported(kSameFolderText);
        const IMAPMessageInfo info = job.selectMessage(identifier);
        const IMAPMoveResult moved = job.server->move(identifier.uid, target);
        job.newMoves.insert(messageID, MoveRecord{target, moved.newUID, info.messageID, identifier.folder});
        return true;
    };
    QCoro::Task<bool> running = withIMAP<bool>(accountID, stop, std::move(operation));
    co_await running;
}

QCoro::Task<QString> IMAPSMTPService::restore(QString messageID, QString accountID, StopToken stop)
{
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(messageID);
    std::function<QString(Job &)> operation = [identifier, messageID](Job &job) {
        const QString inbox = job.folders().inbox;
        IMAPConnection &server = *job.server;
        const IMAPSelection selection = server.select(identifier.folder);
        const auto known = job.uidValidity.constFind(identifier.folder);
        const bool sameValidity = known == job.uidValidity.cend() || *known == selection.uidValidity;
        const auto record = job.moves.constFind(messageID);
        // An undo puts the message back in the folder the move took it from; a message
        // restored from the list it is in now goes to the inbox.
        const QString home = record != job.moves.cend() && !record->source.isEmpty() ? record->source : inbox;
        // Where the moved copy is now: by the UID the server reported, else by Message-ID.
        const auto findCopy = [&]() -> std::optional<std::uint32_t> {
            server.select(record->folder);
            if (record->uid && server.fetchUID(*record->uid, IMAPConnection::Depth::light))
                return record->uid;
            if (record->messageID && !record->messageID->isEmpty()) {
                const QList<std::uint32_t> found =
                    server.searchHeader(QStringLiteral("Message-ID"), *record->messageID);
                if (!found.isEmpty())
                    return found.last();
            }
            return std::nullopt;
        };
        // The move back gives the message a new UID, and with it a new identifier: the one
        // the server reports, else the newest message there with its Message-ID. Without
        // either the old identifier is all there is.
        const auto moveHome = [&](std::uint32_t uid, const std::optional<QString> &header) {
            const IMAPMoveResult moved = server.move(uid, home);
            if (moved.newUID)
                return IMAPMessageIdentifier{home, *moved.newUID}.text();
            if (header && !header->isEmpty()) {
                server.select(home);
                const QList<std::uint32_t> found = server.searchHeader(QStringLiteral("Message-ID"), *header);
                if (!found.isEmpty())
                    return IMAPMessageIdentifier{home, found.last()}.text();
            }
            return messageID;
        };

        const std::optional<IMAPMessageInfo> original =
            sameValidity ? server.fetchUID(identifier.uid, IMAPConnection::Depth::light) : std::nullopt;
        if (original) {
            if (original->flags.contains(QStringLiteral("\\Deleted")) && record != job.moves.cend()) {
                // A move without MOVE or UIDPLUS left the original marked \Deleted: the
                // undo unmarks it and marks the copy instead.
                server.storeFlag(identifier.uid, QStringLiteral("\\Deleted"), false);
                if (const std::optional<std::uint32_t> copy = findCopy()) {
                    server.storeFlag(*copy, QStringLiteral("\\Deleted"), true);
                    if (server.hasCapability("UIDPLUS"))
                        server.expungeUID(*copy);
                }
                job.finishedMoves.append(messageID);
                if (identifier.folder == home)
                    return messageID;
                server.select(identifier.folder);
                return moveHome(identifier.uid, original->messageID);
            }
            // A message listed in the trash or spam folder: its identifier names it there.
            if (identifier.folder == home) // already where a restore puts it
                return messageID;
            return moveHome(identifier.uid, original->messageID);
        }
        // An undo hands back the identifier from before the move: find where it went.
        if (record == job.moves.cend())
            throw IMAPAccountError::invalidMessageIdentifier();
        const std::optional<std::uint32_t> uid = findCopy();
        if (!uid)
            throw IMAPAccountError::invalidMessageIdentifier();
        job.finishedMoves.append(messageID);
        if (record->folder == home)
            return IMAPMessageIdentifier{home, *uid}.text();
        return moveHome(*uid, record->messageID);
    };
    QCoro::Task<QString> running = withIMAP<QString>(accountID, stop, std::move(operation));
    QString restored = co_await running;
    co_return restored;
}

QCoro::Task<void> IMAPSMTPService::moveToTrash(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> moving = move(std::move(messageID), std::move(accountID), IMAPFolderRole::trash, stop);
    co_await moving;
}

QCoro::Task<void> IMAPSMTPService::archive(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> moving = move(std::move(messageID), std::move(accountID), IMAPFolderRole::archive, stop);
    co_await moving;
}

QCoro::Task<void> IMAPSMTPService::reportSpam(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> moving = move(std::move(messageID), std::move(accountID), IMAPFolderRole::junk, stop);
    co_await moving;
}

// The move record knows where the message came from; the origin adds nothing to it.
QCoro::Task<QString> IMAPSMTPService::restoreFromTrash(QString messageID, QString accountID,
                                                       std::optional<MessageOrigin>, StopToken stop)
{
    QCoro::Task<QString> restoring = restore(std::move(messageID), std::move(accountID), stop);
    QString restored = co_await restoring;
    co_return restored;
}

QCoro::Task<QString> IMAPSMTPService::restoreToInbox(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QString> restoring = restore(std::move(messageID), std::move(accountID), stop);
    QString restored = co_await restoring;
    co_return restored;
}

QCoro::Task<QString> IMAPSMTPService::restoreFromSpam(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QString> restoring = restore(std::move(messageID), std::move(accountID), stop);
    QString restored = co_await restoring;
    co_return restored;
}

QCoro::Task<void> IMAPSMTPService::permanentlyDelete(QString messageID, QString accountID, StopToken stop)
{
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(messageID);
    std::function<bool(Job &)> operation = [identifier](Job &job) {
        job.selectMessage(identifier);
        // A plain EXPUNGE would also remove every other message marked \Deleted here.
        if (!job.server->hasCapability("UIDPLUS"))
            throw IMAPAccountError::unsupported(IMAPAccountError::uidplusText);
        job.server->storeFlag(identifier.uid, QStringLiteral("\\Deleted"), true);
        job.server->expungeUID(identifier.uid);
        return true;
    };
    QCoro::Task<bool> running = withIMAP<bool>(accountID, stop, std::move(operation));
    co_await running;
}

QCoro::Task<void> IMAPSMTPService::storeFlag(QString messageID, QString accountID, QString flag, bool add,
                                             StopToken stop)
{
    const IMAPMessageIdentifier identifier = IMAPMessageIdentifier::parse(messageID);
    std::function<bool(Job &)> operation = [identifier, flag, add](Job &job) {
        job.selectMessage(identifier);
        job.server->storeFlag(identifier.uid, flag, add);
        return true;
    };
    QCoro::Task<bool> running = withIMAP<bool>(accountID, stop, std::move(operation));
    co_await running;
}

QCoro::Task<void> IMAPSMTPService::markAsRead(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> storing = storeFlag(std::move(messageID), std::move(accountID), QStringLiteral("\\Seen"), true, stop);
    co_await storing;
}

QCoro::Task<void> IMAPSMTPService::markAsUnread(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> storing =
        storeFlag(std::move(messageID), std::move(accountID), QStringLiteral("\\Seen"), false, stop);
    co_await storing;
}

QCoro::Task<void> IMAPSMTPService::setStarred(bool starred, QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<void> storing =
        storeFlag(std::move(messageID), std::move(accountID), QStringLiteral("\\Flagged"), starred, stop);
    co_await storing;
}

} // namespace pelmar
