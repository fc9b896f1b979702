// A provider for the store's reading tests: scripted pages, labels, searches and threads,
// every call recorded, chosen calls refused or held until the test lets them go.
#pragma once

#include "platform/Error.h"
#include "platform/FakeClock.h"
#include "services/provider/MailProviderService.h"
#include "services/signin/OAuthError.h"
#include "services/imap/IMAPAccountError.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>

namespace pelmar::test {

class ScriptedMailProvider final : public MailProviderService
{
public:
    // "mailboxPage <account> <kind> <token or ->", "labelPage <account> <label> <token or ->",
    // "labels <account>", "search <account> <label or -> <query>", "thread <account> <thread>",
    // "<action> <message> <account>" (moveToTrash, archive, markAsRead …), "setStarred <0|1> <message> <account>".
    QStringList calls;
    // Pages by "<kind or label:L>|<token>" (empty token for the first page).
    QHash<QString, MailPage> pages;
    QList<GmailLabel> labelList;
    // Search answers by account id; threads by thread id.
    QHash<QString, QList<MailMessage>> searchResults;
    QHash<QString, QList<MailMessage>> threads;
    // Calls starting with one of these prefixes throw "Refused: <call>."; those in
    // `reauthenticating` throw Google's re-authentication error instead.
    QStringList failing;
    QStringList reauthenticating;
    // Calls starting with one of these throw the IMAP provider's invalid-identifier error.
    QStringList staleIdentifiers;
    // Calls starting with one of these wait until release().
    QStringList held;
    // The identifier a restore hands back for a message, where the provider renames it on
    // the way back (an IMAP move gives a new UID); any other keeps its identifier.
    QHash<QString, QString> restoredIdentifiers;
    // Where each restore from the trash was asked to put its message back, in call order.
    QList<std::optional<MessageOrigin>> restoreOrigins;

    void release() { m_gate.advance(std::chrono::hours(2)); }
    std::size_t heldCount() const { return m_gate.sleeperCount(); }
    qsizetype count(const QString &prefix) const
    {
        return std::count_if(calls.cbegin(), calls.cend(), [&](const QString &c) { return c.startsWith(prefix); });
    }

    static QString pageKey(const QString &source, const std::optional<QString> &token)
    {
        return source + QLatin1Char('|') + token.value_or(QString());
    }

    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken, int,
                                      StopToken stop) override
    {
        auto gate = enter("mailboxPage " + accountID + " " + rawValue(mailbox) + " " + pageToken.value_or("-"), stop);
        co_await gate;
        co_return pages.value(pageKey(rawValue(mailbox), pageToken));
    }
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken, int,
                                    StopToken stop) override
    {
        auto gate = enter("labelPage " + accountID + " " + labelID + " " + pageToken.value_or("-"), stop);
        co_await gate;
        co_return pages.value(pageKey("label:" + labelID, pageToken));
    }
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool, StopToken stop) override
    {
        auto gate = enter("labels " + accountID, stop);
        co_await gate;
        co_return labelList;
    }
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query, int,
                                           StopToken stop) override
    {
        auto gate = enter("search " + accountID + " " + labelID.value_or("-") + " " + query, stop);
        co_await gate;
        co_return searchResults.value(accountID);
    }
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop) override
    {
        auto gate = enter("thread " + accountID + " " + threadID, stop);
        co_await gate;
        co_return threads.value(threadID);
    }
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("moveToTrash", messageID, accountID, stop);
    }
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID, std::optional<MessageOrigin> origin,
                                          StopToken stop) override
    {
        restoreOrigins.append(origin);
        co_await action("restoreFromTrash", messageID, accountID, stop);
        co_return restoredIdentifiers.value(messageID, messageID);
    }
    QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("markAsRead", messageID, accountID, stop);
    }
    QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("markAsUnread", messageID, accountID, stop);
    }
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("archive", messageID, accountID, stop);
    }
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("restoreToInbox", messageID, accountID, stop);
        co_return restoredIdentifiers.value(messageID, messageID);
    }
    QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID, StopToken stop) override
    {
        co_await action(starred ? "setStarred 1" : "setStarred 0", messageID, accountID, stop);
    }
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("permanentlyDelete", messageID, accountID, stop);
    }
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("reportSpam", messageID, accountID, stop);
    }
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("restoreFromSpam", messageID, accountID, stop);
        co_return restoredIdentifiers.value(messageID, messageID);
    }
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("applyLabel " + labelID, messageID, accountID, stop);
    }
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("removeLabel " + labelID, messageID, accountID, stop);
    }
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID, StopToken stop) override
    {
        co_await action("moveToLabel " + labelID, messageID, accountID, stop);
    }

    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken, QString, StopToken) override { unavailable(); }
    QCoro::Task<DeliveryReport> send(OutgoingMessage, MailAccount, StopToken) override { unavailable(); }
    QCoro::Task<GmailLabel> createLabel(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<GmailLabel> renameLabel(QString, QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> deleteLabel(QString, QString, StopToken) override { unavailable(); }
    QCoro::Task<QByteArray> attachmentData(QString, IncomingAttachment, QString, StopToken) override { unavailable(); }
    QCoro::Task<void> willReconnect(QString) override { co_return; }
    QCoro::Task<void> didReconnect(QString) override { co_return; }
    QCoro::Task<void> didCancelReconnect(QString) override { co_return; }

private:
    QCoro::Task<void> action(QString name, QString messageID, QString accountID, StopToken stop)
    {
        auto gate = enter(name + " " + messageID + " " + accountID, stop);
        co_await gate;
    }

    QCoro::Task<void> enter(QString call, StopToken stop)
    {
        calls.append(call);
        const auto matches = [&call](const QStringList &prefixes) {
            return std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &p) { return call.startsWith(p); });
        };
        if (matches(held)) {
            auto waiting = m_gate.sleep(std::chrono::hours(1), stop);
            co_await waiting;
        }
        if (matches(reauthenticating))
            throw OAuthError::reauthenticationRequired();
        if (matches(failing))
            throw Error("Refused: " + call + ".");
        if (matches(staleIdentifiers))
            throw IMAPAccountError::invalidMessageIdentifier();
    }

    [[noreturn]] static void unavailable() { throw Error("Not available in this test."); }

    FakeClock m_gate;
};

} // namespace pelmar::test
