// A provider for store tests that records the message actions it is asked for and fails the
// ones a test names; every other operation fails as unavailable.
#pragma once

#include "platform/Error.h"
#include "services/provider/MailProviderService.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace pelmar::test {

// Answers archive, restore-to-inbox and apply-label requests without a server. Each of the three
// builds a call text and awaits act(), which writes it to the public call list and then returns or
// throws, depending on the failing texts the test has put in beforehand. The reconnect hooks
// succeed without leaving a trace, and the remaining overrides throw through unavailable(). Stop
// tokens are ignored, so a cancelled action is still recorded and answered.
class RecordingActionProvider final : public MailProviderService
{
public:
    // "archive m1", "applyLabel L1 m1", "restoreToInbox m1", each followed by " " and the account id.
    QStringList calls;
    // Calls (as recorded, without the account id) that throw instead of succeeding.
    QSet<QString> failing;
    // The identifier a restore to the inbox answers with, where it is not the message's own.
    QHash<QString, QString> restoredIdentifiers;

    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken) override
    {
        co_await act("archive " + messageID, accountID);
    }
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken) override
    {
        co_await act("restoreToInbox " + messageID, accountID);
        // Not reached when the restore is refused, because the exception leaves at the co_await
        // above. With an entry from m1 to m9, restoring m1 answers m9; m2, which has no entry,
        // answers m2.
        co_return restoredIdentifiers.value(messageID, messageID);
    }
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        co_await act("applyLabel " + labelID + " " + messageID, accountID);
    }

    // This and the other overrides that call unavailable() contain no co_await or co_return, so
    // they are plain functions: the error comes out of the call itself, before a task exists, and
    // nothing is added to the call list.
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken, QString, StopToken) override { unavailable(); }
    QCoro::Task<MailPage> mailboxPage(QString, MailboxKind, std::optional<QString>, int, StopToken) override { unavailable(); }
    QCoro::Task<MailPage> labelPage(QString, QString, std::optional<QString>, int, StopToken) override { unavailable(); }
    QCoro::Task<QList<GmailLabel>> labels(QString, bool, StopToken) override { unavailable(); }
    QCoro::Task<QList<MailMessage>> search(QString, std::optional<QString>, QString, int, StopToken) override { unavailable(); }
    QCoro::Task<QList<MailMessage>> thread(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<DeliveryReport> send(OutgoingMessage, MailAccount, StopToken) override { unavailable(); }
    QCoro::Task<void> moveToTrash(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<QString> restoreFromTrash(QString, QString, std::optional<MessageOrigin>, StopToken) override
    {
        unavailable();
    }
    QCoro::Task<void> permanentlyDelete(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> markAsRead(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> markAsUnread(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> setStarred(bool, QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> removeLabel(QString, QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<GmailLabel> createLabel(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<GmailLabel> renameLabel(QString, QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> deleteLabel(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> moveToLabel(QString, QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> reportSpam(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<QString> restoreFromSpam(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<QByteArray> attachmentData(QString, IncomingAttachment, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> willReconnect(QString) override { co_return; }
    QCoro::Task<void> didReconnect(QString) override { co_return; }
    QCoro::Task<void> didCancelReconnect(QString) override { co_return; }

private:
    // Records before checking for a refusal, so refused calls are in the list too. The check uses
    // the text without the account: with "archive m1" in failing, archiving m1 is refused for
    // every account.
    QCoro::Task<void> act(QString call, QString accountID)
    {
        calls.append(call + " " + accountID);
        if (failing.contains(call))
            throw Error("The server refused " + call + ".");
        // Makes this function a coroutine, so the error above is kept in the task and rethrown
        // where the caller awaits it.
        co_return;
    }
    // The noreturn mark lets overrides with a result type end here without a return statement.
    [[noreturn]] static void unavailable() { throw Error("Not available in this test."); }
};

} // namespace pelmar::test
