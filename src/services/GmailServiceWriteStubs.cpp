// Placeholders for the Gmail write side (sending, the Sent copy, message and label
// actions, attachment download) until those operations are built; each fails plainly.
#include "services/GmailService.h"

namespace pelmar {

namespace {

// Makes a group of Gmail operations fail in one uniform way. Each method below ignores its
// arguments and calls this helper, which throws an Error with one fixed text, so no request is
// sent and nothing changes. The stop token is not consulted either: a token that is already
// stopped still gives this error and not a cancellation.
[[noreturn]] void notAvailable()
{
    throw Error(QStringLiteral("This Gmail operation is not available yet."));
}

} // namespace

QCoro::Task<void> GmailService::send(OutgoingMessage, MailAccount, StopToken)
{
    notAvailable();
    // Never reached, yet it is what makes this function a coroutine. Without it the error would
    // leave the plain call; with it the error is held in the returned task and comes out when that
    // is awaited. The other methods here end in a co_return for the same reason.
    co_return;
}

QCoro::Task<void> GmailService::saveSentCopy(OutgoingMessage, MailAccount, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::moveToTrash(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::restoreFromTrash(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::permanentlyDelete(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::markAsRead(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::markAsUnread(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::archive(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::restoreToInbox(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::setStarred(bool, QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::applyLabel(QString, QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::removeLabel(QString, QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<GmailLabel> GmailService::createLabel(QString, QString, StopToken)
{
    notAvailable();
    // This task carries a value, so a bare co_return would not do. The blank label never reaches a
    // caller.
    co_return GmailLabel{};
}

QCoro::Task<GmailLabel> GmailService::renameLabel(QString, QString, QString, StopToken)
{
    notAvailable();
    co_return GmailLabel{};
}

QCoro::Task<void> GmailService::deleteLabel(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::moveToLabel(QString, QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::reportSpam(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> GmailService::restoreFromSpam(QString, QString, StopToken)
{
    notAvailable();
    co_return;
}

QCoro::Task<QByteArray> GmailService::attachmentData(QString, IncomingAttachment, QString, StopToken)
{
    notAvailable();
    // No caller can mistake this for an attachment of zero bytes, because the throw comes first.
    co_return QByteArray();
}

} // namespace pelmar
