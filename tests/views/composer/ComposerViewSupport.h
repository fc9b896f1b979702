// The composer window over a real store: a Google account on a fake Gmail server, the fake
// clock, and a stand-in for the main window that holds the composer presenter.
#pragma once

#include "common/FakeGmailServer.h"
#include "platform/SystemClock.h"
#include "stores/StoreTestSupport.h"
#include "views/composer/ComposerPresenter.h"
#include "views/composer/ComposerView.h"
#include "views/composer/PendingSendBanner.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace pelmar::test {

// Fixture that drives the composer through the store's compose mode instead of building the window
// itself. Each test gets its own harness, fake server and store. `open` sets the mode and fetches
// the window the presenter made for it, and `waitForComposeMode` tells when that mode has been
// taken back.
class ComposerViewTest : public ::testing::Test
{
protected:
    static inline const QString accountID = QStringLiteral("me@example.com");

    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        MailStoreServices services = harness.services();
        // The server address and the pacer have to be in the services before `harness.start`,
        // which builds the store from them.
        services.gmailOptions.baseUrl = server.baseUrl();
        services.gmailOptions.pacer = &pacer;
        harness.storeAccounts({sampleAccount(accountID)});
        store = harness.start(true, services);
        store->setSelectedAccountID(accountID);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("mainWindowStandIn"));
        window->resize(1100, 780);
        presenter = new ComposerPresenter(*store, window.get());
        window->show();
        // Visibility and geometry checks need a window that is really on screen. A fatal failure
        // here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window goes while the store still exists, because the presenter was given a reference to
    // that store.
    void TearDown() override { window.reset(); }

    // Opens the composer the way the rest of the program does: by the store's mode.
    ComposerView *open(const ComposeMode &mode)
    {
        // The composer is read straight after this call, so the presenter has to react to the mode
        // change before `setComposeMode` returns.
        store->setComposeMode(mode);
        ComposerView *composer = presenter->composer();
        EXPECT_NE(composer, nullptr);
        // An ASSERT macro cannot be used in a function that returns a value, hence the expectation
        // followed by a plain return.
        if (!composer)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(composer));
        // Focus checks and window shortcuts such as Ctrl+S work only in the active window.
        QApplication::setActiveWindow(composer);
        EXPECT_TRUE(QTest::qWaitForWindowActive(composer));
        return composer;
    }

    // Finds a descendant at any depth by type and object name. A null root or a missing widget is
    // reported under that name and gives null.
    template <typename T>
    static T *child(QWidget *root, const QString &name)
    {
        T *found = root ? root->findChild<T *>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    static QTextEdit *body(QWidget *composer) { return child<QTextEdit>(composer, QStringLiteral("richTextEditor.textView")); }
    static QPushButton *sendButton(QWidget *composer) { return child<QPushButton>(composer, QStringLiteral("composer.send")); }

    // Types a complete message into the window's fields.
    void typeMessage(ComposerView *composer, const QString &to, const QString &subject, const QString &text)
    {
        QTest::keyClicks(child<QLineEdit>(composer, QStringLiteral("composer.to")), to);
        QTest::keyClicks(child<QLineEdit>(composer, QStringLiteral("composer.subject")), subject);
        QTextEdit *editor = body(composer);
        editor->setFocus();
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Return goes between lines only: "a\nb" is typed as a, Return, b, and an empty text
            // types nothing.
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, lines.at(i));
        }
    }

    // Waits until the store's compose mode has become empty or set, as `wanted` says.
    void waitForComposeMode(bool wanted)
    {
        // The spy exists before the first check, so no change slips between check and wait. The 20
        // seconds apply to each wait, not to the whole loop.
        QSignalSpy changed(store.get(), &MailStore::composeModeChanged);
        while (store->composeMode().has_value() != wanted)
            ASSERT_TRUE(changed.wait(20000));
    }

    // Members are destroyed in reverse order, so the store goes before the pacer it holds by
    // pointer, the server and the harness.
    StoreHarness harness;
    FakeGmailServer server;
    GmailRequestPacer pacer{SystemClock::shared()};
    std::unique_ptr<MailStore> store;
    std::unique_ptr<QWidget> window;
    ComposerPresenter *presenter = nullptr;
};

inline MailMessage messageToMe()
{
    MailMessage message;
    message.id = QStringLiteral("m1");
    message.threadID = QStringLiteral("thread-1");
    message.accountID = QStringLiteral("me@example.com");
    message.sender = QStringLiteral("Colleague");
    message.senderEmail = QStringLiteral("colleague@work.example");
    // The account's own address is among the recipients on purpose: a reply to all has to leave it
    // out.
    message.recipients = {QStringLiteral("me@example.com"), QStringLiteral("Ann Other <ann@work.example>")};
    message.ccRecipients = {QStringLiteral("Ben <ben@work.example>")};
    message.subject = QStringLiteral("Lunch");
    message.body = QStringLiteral("Noon?");
    message.receivedAt = Date::fromSecondsSinceReferenceDate(7.9e8);
    message.messageIDHeader = QStringLiteral("<abc@work.example>");
    return message;
}

} // namespace pelmar::test
