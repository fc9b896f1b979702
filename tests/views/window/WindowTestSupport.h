// A main window's content over a real store: private files, the fake clock, and a fake
// Gmail server answering the Google account's provider calls.
#pragma once

#include "common/FakeGmailServer.h"
#include "common/MessageKeys.h"
#include "platform/SystemClock.h"
#include "stores/StoreTestSupport.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/WindowSheet.h"
#include "views/shell/Alerts.h"
#include "views/window/BoundAlert.h"
#include "views/window/MainWindowContent.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <QApplication>
#include <QUndoStack>
#include <QMessageBox>

namespace pelmar::test {

inline const QString G = QStringLiteral("g@example.com");
inline const QString I = QStringLiteral("imap:i@example.com");

inline MailAccount accountFor(const QString &id, MailProvider provider, const QString &name)
{
    MailAccount account = sampleAccount(id, provider);
    account.displayName = name;
    return account;
}

inline GmailLabel userLabel(const QString &id, const QString &name, std::optional<int> total = std::nullopt,
                            std::optional<int> unread = std::nullopt)
{
    GmailLabel label;
    label.id = id;
    label.name = name;
    label.type = QStringLiteral("user");
    label.messagesTotal = total;
    label.messagesUnread = unread;
    return label;
}

// Waits, with a time-out, until `condition` holds, waking on `signal` of `source`.
template <typename Object, typename Signal, typename Condition>
bool waitUntil(Object *source, Signal signal, Condition condition, int timeoutMs = 20000)
{
    QSignalSpy spy(source, signal);
    while (!condition()) {
        if (!spy.wait(timeoutMs))
            return condition();
    }
    return true;
}

class WindowFixture : public ::testing::Test
{
protected:
    // `accounts` are stored before the store starts; none installs the demo account.
    void start(const QList<MailAccount> &accounts)
    {
        server.acceptAccessToken(QStringLiteral("token"));
        MailStoreServices services = harness.services();
        services.gmailOptions.baseUrl = server.baseUrl();
        services.gmailOptions.pacer = &pacer;
        if (!accounts.isEmpty())
            harness.storeAccounts(accounts);
        store = harness.start(true, services);
        onboarding = std::make_unique<OnboardingController>(*harness.defaults);
        onboarding->completeTour();
    }

    MainWindowContent &content(MainWindowPanes panes = {})
    {
        if (!m_content) {
            m_content = std::make_unique<MainWindowContent>(*store, *onboarding, std::move(panes), &undo);
            m_content->resize(1240, 760);
            m_content->show();
            QApplication::setActiveWindow(m_content.get());
        }
        return *m_content;
    }

    // Puts messages into an account's list and focuses the first.
    void showMessages(const QString &accountID, MailboxKind kind, const QList<MailMessage> &messages)
    {
        store->selectAccount(accountID);
        store->selectMailbox(kind);
        // Selecting starts the provider's first page; the test's list replaces what it brings.
        waitUntil(store.get(), &MailStore::loadingMailboxKeysChanged,
                  [&] { return !store->isSelectedAccountLoading() && store->loadingMailboxKeys().isEmpty(); });
        store->setMessages(messages, accountID, kind);
        if (!messages.isEmpty())
            store->focusMessage(MessageKey::of(messages.first()));
    }

    // Until every deferred list update and layout has run.
    void settle()
    {
        for (int pass = 0; pass < 3; ++pass) {
            QObject marker;
            QSignalSpy done(&marker, &QObject::objectNameChanged);
            QMetaObject::invokeMethod(
                &marker, [&] { marker.setObjectName(QStringLiteral("settled")); }, Qt::QueuedConnection);
            ASSERT_TRUE(done.wait(20000));
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    void closeContent() { m_content.reset(); }

    void TearDown() override
    {
        m_content.reset();
        store.reset();
    }

    StoreHarness harness;
    FakeGmailServer server;
    GmailRequestPacer pacer{SystemClock::shared()};
    QUndoStack undo;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<OnboardingController> onboarding;

private:
    std::unique_ptr<MainWindowContent> m_content;
};

} // namespace pelmar::test
