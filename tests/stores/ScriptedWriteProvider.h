// A provider for the store's writing operations: records every call it is asked for, fails
// the calls a test names, can hold sends until released, and serves threads and attachments.
#pragma once

#include "platform/Error.h"
#include "platform/FakeClock.h"
#include "services/provider/MailProviderService.h"

#include <QHash>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QSet>
#include <QStringList>

#include <memory>

namespace pelmar::test {

// Plays the server side of sending, labelling, moving and reconnecting. Most operations go through
// act(), which records the call and refuses it if its text is in the failing set; the operation
// then answers from the tables a test filled or with a made-up value. Sends have a path of their
// own: they can stop on a private clock, where waitUntilHeld() sees them arrive and release() lets
// them continue. Profile requests and the reconnect hooks are recorded directly and do not consult
// the failing set. Operations outside this set throw through unavailable().
class ScriptedWriteProvider final : public MailProviderService
{
public:
    // "send <subject>", "archive m1", "applyLabel L1 m1", each followed by " " and the account id.
    QStringList calls;
    // Calls (as recorded, without the account id) that throw instead of succeeding.
    QSet<QString> failing;
    // While set, sends wait for release() before they succeed or fail.
    bool holdSends = false;
    // The sends waiting at this moment, not a running total: send() raises it before sleeping and
    // lowers it after resuming.
    int heldSends = 0;
    // Holds only messages that passed the failing check, whereas calls also lists the refused
    // ones.
    QList<OutgoingMessage> sent;
    // What every successful send reports besides the delivery (a Sent copy not kept).
    std::optional<QString> deliveryNotice;
    QHash<QString, QList<MailMessage>> threads;          // thread id → messages
    // An entry with empty bytes counts as present and is served; only a missing key fails.
    QHash<QString, QByteArray> attachments;             // attachment id → bytes (absent: fails)
    QList<GmailLabel> createdLabels;

    // Lets every held send go on; they resume inside this call.
    void release() { gate.advance(std::chrono::seconds(1)); }
    // Runs the event loop until `count` sends are held (a send may be reached only after
    // the store's file writes); false after ten seconds without them.
    bool waitUntilHeld(int count)
    {
        // Sends already held need no event loop. Without this check the loop would wait for a
        // further send to wake it.
        if (heldSends >= count)
            return true;
        QEventLoop loop;
        // send() reaches the loop through this pointer. It is valid only while exec() runs, so it
        // is cleared again before the local loop goes out of scope.
        m_heldLoop = &loop;
        m_awaitedHeld = count;
        // The loop is the timer's context object, so a timer still pending when this method
        // returns is dropped together with the loop.
        QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
        loop.exec();
        m_heldLoop = nullptr;
        // The loop ends both on success and on timeout, so the count is compared again to tell the
        // two apart.
        return heldSends >= count;
    }
    // Matches by prefix, so "archive m1" also counts a call for m10. Add the following space, as
    // in "archive m1 ", to count one message exactly.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &call : calls)
            n += call.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken) override
    {
        // The subject identifies a send: a message with subject Hello is refused by "send Hello"
        // in failing and is recorded as that text followed by the account id.
        const QString call = QStringLiteral("send ") + message.subject;
        calls.append(call + QLatin1Char(' ') + from.id);
        if (holdSends) {
            ++heldSends;
            // The counter is raised first, so waitUntilHeld() finds this send included when its
            // loop ends. With two sends awaited, the first leaves the loop running and the second
            // ends it.
            if (m_heldLoop && heldSends >= m_awaitedHeld)
                m_heldLoop->quit();
            // Sleeps for exactly the second by which release() moves the clock. Clearing holdSends
            // does not wake a send that already waits here.
            auto waiting = gate.sleep(std::chrono::seconds(1));
            co_await waiting;
            --heldSends;
        }
        // Checked after the wait, so a test can still choose the outcome of a held send by
        // changing failing before release().
        if (failing.contains(call))
            throw Error(QStringLiteral("The server refused the message."));
        sent.append(message);
        co_return DeliveryReport{deliveryNotice};
    }
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken) override
    {
        co_await act(QStringLiteral("thread ") + threadID, accountID);
        co_return threads.value(threadID);
    }
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken) override
    {
        // There are two ways to fail: act() refuses the call text, such as "attachment m1 a1", or
        // the bytes are absent below. The call is recorded in both cases.
        co_await act(QStringLiteral("attachment ") + messageID + QLatin1Char(' ') + attachment.id, accountID);
        if (!attachments.contains(attachment.id))
            throw Error(QStringLiteral("The attachment is gone."));
        co_return attachments.value(attachment.id);
    }
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("archive ") + messageID, accountID);
    }
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("restoreToInbox ") + messageID, accountID);
        // The message keeps its identifier here, as it does in the restores from spam and trash,
        // so this provider does not exercise a renamed message.
        co_return messageID;
    }
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("reportSpam ") + messageID, accountID);
    }
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("restoreFromSpam ") + messageID, accountID);
        co_return messageID;
    }
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID, std::optional<MessageOrigin>,
                                          StopToken) override
    {
        co_await act(QStringLiteral("restoreFromTrash ") + messageID, accountID);
        co_return messageID;
    }
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("permanentlyDelete ") + messageID, accountID);
    }
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("applyLabel ") + labelID + QLatin1Char(' ') + messageID, accountID);
    }
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("removeLabel ") + labelID + QLatin1Char(' ') + messageID, accountID);
    }
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("moveToLabel ") + labelID + QLatin1Char(' ') + messageID, accountID);
    }
    QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("createLabel ") + name, accountID);
        GmailLabel label;
        // The identifier is derived from the name, so a test can predict it: creating Work gives
        // Label_Work. Creating the same name twice gives the same identifier.
        label.id = QStringLiteral("Label_") + name;
        label.name = name;
        label.type = QStringLiteral("user");
        co_return label;
    }
    QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("renameLabel ") + labelID + QLatin1Char(' ') + newName, accountID);
        GmailLabel label;
        // A rename changes the name only; the identifier passed in comes back unchanged, even if
        // it was derived from the old name.
        label.id = labelID;
        label.name = newName;
        label.type = QStringLiteral("user");
        co_return label;
    }
    QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken) override
    {
        co_await act(QStringLiteral("deleteLabel ") + labelID, accountID);
    }
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool, StopToken) override
    {
        co_await act(QStringLiteral("labels"), accountID);
        co_return QList<GmailLabel>();
    }
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString>, int,
                                      StopToken) override
    {
        co_await act(QStringLiteral("mailboxPage ") + rawValue(mailbox), accountID);
        // Every mailbox and page token gets a default-constructed page; the token is not part of
        // the recorded text.
        co_return MailPage();
    }

    // The address the profile request answers with; none fails it.
    std::optional<QString> profileAddress;
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID, StopToken) override
    {
        // Recorded without act(), so failing has no effect here; profileAddress alone decides the
        // outcome. On success the caller gets its own token back.
        calls.append(QStringLiteral("profile ") + temporaryAccountID);
        if (!profileAddress)
            throw Error(QStringLiteral("Microsoft did not return an email address for this account."));
        co_return std::pair<QString, OAuthToken>(*profileAddress, token);
    }
    QCoro::Task<MailPage> labelPage(QString, QString, std::optional<QString>, int, StopToken) override { unavailable(); }
    QCoro::Task<QList<MailMessage>> search(QString, std::optional<QString>, QString, int, StopToken) override { unavailable(); }
    QCoro::Task<void> moveToTrash(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> markAsRead(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> markAsUnread(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> setStarred(bool, QString, QString, StopToken) override { unavailable(); }
    // The three reconnect hooks leave their calls in the same list as the other operations, so a
    // test can check their order relative to those.
    QCoro::Task<void> willReconnect(QString accountID) override
    {
        calls.append(QStringLiteral("willReconnect ") + accountID);
        co_return;
    }
    QCoro::Task<void> didReconnect(QString accountID) override
    {
        calls.append(QStringLiteral("didReconnect ") + accountID);
        co_return;
    }
    QCoro::Task<void> didCancelReconnect(QString accountID) override
    {
        calls.append(QStringLiteral("didCancelReconnect ") + accountID);
        co_return;
    }

private:
    // The call is recorded before the refusal is decided. The failing text has no account id, so
    // one entry refuses the operation for every account.
    QCoro::Task<void> act(QString call, QString accountID)
    {
        calls.append(call + QLatin1Char(' ') + accountID);
        if (failing.contains(call))
            throw Error(QStringLiteral("The server refused ") + call + QLatin1Char('.'));
        // Turns the function into a coroutine, which delivers the error above at the caller's
        // co_await.
        co_return;
    }
    [[noreturn]] static void unavailable() { throw Error(QStringLiteral("Not available in this test.")); }

    // A clock of its own that only release() moves.
    FakeClock gate;
    // Null outside waitUntilHeld(), which tells send() that there is no loop to end.
    QEventLoop *m_heldLoop = nullptr;
    int m_awaitedHeld = 0;
};

} // namespace pelmar::test
