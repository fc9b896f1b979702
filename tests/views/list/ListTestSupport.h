// A real store whose Google account is served by a local fake Gmail server, on the fake
// clock, for the message list and reader tests; plus small helpers to build its lists.
#pragma once

#include "stores/StoreTestSupport.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QSignalSpy>

#include <functional>

namespace pelmar::test {

inline const QString google = QStringLiteral("g@example.com");
inline const QString other = QStringLiteral("h@example.com");

inline MailMessage row(const QString &id, double received, bool unread = false, const QString &account = google,
                       const QString &thread = QString())
{
    MailMessage message = sampleMessage(account, id, 1'000'000 + received, thread, unread);
    message.sender = QStringLiteral("Sender ") + id;
    message.subject = QStringLiteral("Subject ") + id;
    message.preview = QStringLiteral("Preview of ") + id;
    return message;
}

// Waits until `done` holds, re-checking whenever `signal` of `sender` fires.
template <typename Sender, typename Signal>
bool waitFor(Sender *sender, Signal signal, const std::function<bool()> &done, int timeoutMs = 20000)
{
    QSignalSpy spy(sender, signal);
    while (!done()) {
        if (!spy.wait(timeoutMs))
            return done();
    }
    return true;
}

class ListStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        harness.storeAccounts({sampleAccount(google), sampleAccount(other)});
        MailStoreServices services = harness.services();
        services.gmailOptions.baseUrl = server.baseUrl();
        store = harness.start(false, services);
        store->setAccounts({sampleAccount(google), sampleAccount(other)});
        store->setSelectedAccountID(google);
    }

    // Sets the list and returns once the list's logic has read it (it reads after the
    // store's announcements, from the event loop).
    void setInbox(const QList<MailMessage> &messages, const QString &account = google)
    {
        MailStore::MessageLists lists = store->messagesByAccount();
        lists.insert(account, messages);
        store->setMessagesByAccount(lists);
        settle();
    }
    // Runs the event loop until every list observer has had its deferred read.
    void settle()
    {
        QObject marker;
        QSignalSpy done(&marker, &QObject::objectNameChanged);
        QMetaObject::invokeMethod(&marker, [&] { marker.setObjectName(QStringLiteral("settled")); }, Qt::QueuedConnection);
        ASSERT_TRUE(done.wait(20000));
    }

    QList<FakeGmailServer::Request> modifyRequests() const { return server.apiRequests(QStringLiteral("messages/")); }

    FakeGmailServer server;
    StoreHarness harness;
    std::unique_ptr<MailStore> store;
};

} // namespace pelmar::test
