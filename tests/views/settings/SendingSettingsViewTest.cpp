// The Sending pane over a real store: the period picker's entries, a choice kept across a
// new pane and a restart, and the waiting count following sends, undo and delivery.
#include "SettingsTestSupport.h"
#include "stores/ScriptedWriteProvider.h"

#include "views/settings/SendingSettingsView.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Drives the pane the way a user does and compares three places: the widgets, the mail store and
// the user defaults. The hook from imapAccount() runs before the harness starts its store, so the
// store comes up with one IMAP account and with the scripted provider as its sending end. One test
// follows the period from key presses into the defaults and on to a second store; the other
// follows pending sends through the count label to the provider's call list.
const QString kAccountID = QStringLiteral("imap:me@x.example");

class SendingSettingsViewTest : public ::testing::Test
{
protected:
    // The hook captures the fixture and hands out the address of provider, so the fixture must
    // outlive the store. Each test keeps its harness as a local, which is gone before the fixture
    // is destroyed.
    test::SettingsHarness::Prepare imapAccount()
    {
        return [this](test::StoreHarness &files, MailStoreServices &services) {
            files.storeAccounts({test::sampleAccount(kAccountID, MailProvider::imap)});
            services.imap = &provider;
        };
    }

    QComboBox *picker(QWidget *pane) { return pane->findChild<QComboBox *>(QStringLiteral("cancellationPeriodPicker")); }
    QString waiting(QWidget *pane)
    {
        return pane->findChild<QLabel *>(QStringLiteral("messagesWaitingToSendValue"))->text();
    }

    test::ScriptedWriteProvider provider;
};

TEST_F(SendingSettingsViewTest, PickerOffersTheFourPeriodsAndKeepsTheChoice)
{
    test::SettingsHarness harness(false, std::nullopt, imapAccount());
    auto *pane = harness.show(new SendingSettingsView(harness.context()));
    QComboBox *combo = picker(pane);
    ASSERT_NE(combo, nullptr);
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.append(combo->itemText(i));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("5 seconds"), QStringLiteral("10 seconds"), QStringLiteral("20 seconds"),
                                    QStringLiteral("30 seconds")}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("10 seconds"));
    EXPECT_EQ(waiting(pane), QStringLiteral("0"));
    // The picker shows 10 seconds with nothing stored: opening the pane must not write the
    // default.
    EXPECT_FALSE(harness.defaults().contains(QStringLiteral("undoSendDelaySeconds.v1")));

    // The section order: Undo Send, the identities section, Pending delivery.
    QStringList sections;
    for (QGroupBox *box : pane->findChildren<QGroupBox *>())
        sections.append(box->title());
    EXPECT_EQ(sections, (QStringList{QStringLiteral("Undo Send"), QStringLiteral("Send from another address"),
                                     QStringLiteral("Pending delivery")}));

    combo->setFocus();
    // Two steps down from 10 seconds pass 20 and end on 30.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(harness.store->undoSendDelaySeconds(), 30);
    EXPECT_EQ(harness.defaults().integer(QStringLiteral("undoSendDelaySeconds.v1")), 30);

    auto *again = harness.show(new SendingSettingsView(harness.context()));
    EXPECT_EQ(picker(again)->currentText(), QStringLiteral("30 seconds"));
    // Both panes were built on a reference to the store, so they go before the store is reset.
    delete again;
    delete pane;
    // The next start of the application reads the same choice.
    harness.store.reset();
    auto restarted = harness.files.start(true);
    EXPECT_EQ(restarted->undoSendDelaySeconds(), 30);
}

TEST_F(SendingSettingsViewTest, WaitingCountFollowsSendsUndoAndDelivery)
{
    test::SettingsHarness harness(false, std::nullopt, imapAccount());
    harness.store->setSelectedAccountID(kAccountID);
    auto *pane = harness.show(new SendingSettingsView(harness.context()));
    auto send = [&](const QString &subject) {
        OutgoingMessage message;
        message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        message.to = QStringLiteral("Ann <ann@example.com>");
        message.subject = subject;
        message.body = QStringLiteral("Hello");
        // Waits for the send to finish, so the label can be read straight afterwards.
        EXPECT_TRUE(pelmar::test::waitFor(harness.store->send(message)));
    };
    send(QStringLiteral("first"));
    EXPECT_EQ(waiting(pane), QStringLiteral("1"));
    send(QStringLiteral("second"));
    EXPECT_EQ(waiting(pane), QStringLiteral("2"));
    pelmar::test::waitFor(harness.store->undoPendingSend(harness.store->pendingSends().first()));
    EXPECT_EQ(waiting(pane), QStringLiteral("1"));
    // Eleven seconds is just past the default period of 10, so the remaining send is due without a
    // real wait.
    harness.files.clock.advance(std::chrono::seconds(11));
    pelmar::test::waitFor(harness.store->deliverDuePendingSends(harness.files.clock.now()));
    EXPECT_EQ(waiting(pane), QStringLiteral("0"));
    // Two sends but one call: the undone message must not reach the provider.
    EXPECT_EQ(provider.calls.filter(QStringLiteral("send ")).size(), 1);
}

} // namespace
