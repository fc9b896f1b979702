// The Account pane in the real settings window over a real account store and the fake
// account service: sections by sign-in state, the referral link (https only, copied, mailed),
// the shared draft, and the owner's journey: invite an admin to a hosted Google mailbox,
// change the level and revoke all access. Screenshots of every stage and sheet.
#include "views/account/AccountSettingsView.h"

#include "DelegationTestSupport.h"
#include "views/reader/DesktopUrlRecorder.h"
#include "views/settings/SettingsTestSupport.h"
#include "views/delegation/AdminAccessManagementView.h"
#include "views/delegation/AdminMailboxPermissionPicker.h"
#include "views/delegation/AdminPermissionsView.h"
#include "views/settings/PelmarSettingsView.h"
#include "views/shell/Screenshot.h"
#include "views/shell/WindowSheet.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;
using Stage = AdminInvitation::Stage;

namespace {

// Screenshots go below the build directory, which keeps them out of the source tree.
const QString shots = QStringLiteral(PELMAR_BINARY_DIR "/screenshots/delegation");

// Joins two harnesses: harness supplies the account store and the fake service, settings supplies
// the rest of what the settings window needs. Tests press real buttons in the pane and then check
// both the widgets and what the service received.
class AccountPaneTest : public ::testing::Test
{
protected:
    AccountPaneTest()
        : settings(false, std::nullopt, [](StoreHarness &files, MailStoreServices &) {
            // The second mailbox starts as a copy of the Google shape and is turned into IMAP, so
            // the invitation flow meets one mailbox it can share and one it cannot.
            MailAccount imap = googleAccount("imap:work", "work@example.org");
            imap.provider = MailProvider::imap;
            files.storeAccounts({googleAccount("google:owner", "owner@gmail.com"), imap});
        })
    {
        // The store has to finish loading before a test signs in or opens the window.
        pelmar::test::waitFor(harness.store->bootstrap());
    }

    void openWindow()
    {
        // Works on a copy of the context and swaps in the harness's store, so the pane and the
        // test look at the same account state.
        SettingsPaneContext context = settings.context();
        context.accountStore = harness.store.get();
        window = std::make_unique<PelmarSettingsView>(context);
        settings.appearance.applyTo(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pane = window->findChild<AccountSettingsView *>("accountSettingsView");
        // A failed ASSERT leaves only this helper, not the calling test, which would go on with a
        // null pane.
        ASSERT_TRUE(pane);
    }

    template <class T>
    T *find(QObject *in, const char *name)
    {
        // Reports a missing widget by name and still returns null, since a function with a return
        // value cannot use ASSERT. Callers that dereference the result at once rely on the name
        // being there.
        T *found = in->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    void click(QObject *in, const char *name)
    {
        auto *button = find<QAbstractButton>(in, name);
        ASSERT_TRUE(button);
        // A simulated click on a disabled button does nothing, so without this check the test
        // would fail later and far from the cause.
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void shoot(QWidget *widget, const QString &name)
    {
        // Pending layout work is finished first so that the picture shows the final geometry. Only
        // the saving is checked; the picture is not compared with anything.
        flushLayouts();
        EXPECT_FALSE(saveScreenshot(widget, shots, name).isEmpty()) << name.toStdString();
    }

    bool referralSettled()
    {
        // Waits for the request to end, whether it succeeded or failed, so the caller has to check
        // the outcome itself.
        return waitUntil(pane, &AccountSettingsView::stateChanged, [this] { return !pane->isCreatingReferral(); });
    }

    // Hidden sections still exist as widgets, since find reports a missing one as a failure.
    // isVisible() also needs the window to be shown, so openWindow() has to come first.
    bool sectionShown(const char *name) { return find<QGroupBox>(pane, name)->isVisible(); }

    // Both harnesses are declared before window and so are destroyed after it; the window uses
    // their store and context until its end.
    DelegationHarness harness;
    SettingsHarness settings;
    std::unique_ptr<PelmarSettingsView> window;
    // Belongs to the window and is found again by openWindow().
    AccountSettingsView *pane = nullptr;
};

} // namespace

TEST_F(AccountPaneTest, SectionsFollowTheSignInState)
{
    // The window opens before the sign-in, so the sections have to follow the store while the pane
    // is already on screen.
    openWindow();
    EXPECT_TRUE(sectionShown("pelmarAccountSection"));
    EXPECT_TRUE(find<QLabel>(pane, "signInHint")->isVisible());
    EXPECT_FALSE(sectionShown("adminAccessSection"));
    EXPECT_FALSE(sectionShown("referralSection"));
    EXPECT_FALSE(sectionShown("signOutSection"));
    EXPECT_TRUE(sectionShown("signInSecuritySection"));
    shoot(window.get(), "account-pane-signed-out");

    harness.signInOwner();
    EXPECT_EQ(find<QLabel>(pane, "signedInAsValue")->text(), "owner@example.com");
    EXPECT_FALSE(find<QLabel>(pane, "signInHint")->isVisible());
    EXPECT_TRUE(sectionShown("adminAccessSection"));
    EXPECT_TRUE(sectionShown("referralSection"));
    shoot(window.get(), "account-pane-signed-in");

    click(pane, "signOutOfPelmarButton");
    // Signing out finishes later than the click, so the test waits until the credentials are gone
    // before it looks at the sections.
    ASSERT_TRUE(waitUntil(harness.store.get(), &AccountStore::changed, [this] { return !harness.store->credentials(); }));
    EXPECT_FALSE(sectionShown("adminAccessSection"));
    EXPECT_TRUE(find<QLabel>(pane, "signInHint")->isVisible());
}

TEST_F(AccountPaneTest, ReferralLinkIsHttpsOnlyThenCopiedAndMailed)
{
    harness.signInOwner();
    openWindow();
    // A plain http link from the service counts as an invalid response: no link is kept, the error
    // is shown and the button can be pressed again.
    harness.delegation.referralLink = "http://pelmar.example/r/plain";
    click(pane, "createReferralLinkButton");
    EXPECT_FALSE(find<QPushButton>(pane, "createReferralLinkButton")->isEnabled());
    EXPECT_TRUE(find<QWidget>(pane, "referralProgress")->isVisible());
    // A second press while the first runs sends nothing.
    QTest::mouseClick(find<QPushButton>(pane, "createReferralLinkButton"), Qt::LeftButton);
    ASSERT_TRUE(referralSettled());
    EXPECT_FALSE(pane->referralURL());
    EXPECT_EQ(find<QLabel>(pane, "referralStatusLine")->text(), "Pelmar received an invalid response from its account service.");
    EXPECT_TRUE(find<QPushButton>(pane, "createReferralLinkButton")->isEnabled());
    EXPECT_EQ(harness.delegation.requests("/api/referrals").size(), 1);

    // The "&" in the query matters for the mail below. Left unescaped in the mailto address, it
    // would cut the body off after "from=settings".
    harness.delegation.referralLink = "https://pelmar.example/r/owner-7f3a?from=settings&x=1";
    click(pane, "createReferralLinkButton");
    ASSERT_TRUE(referralSettled());
    ASSERT_TRUE(pane->referralURL());
    EXPECT_FALSE(find<QLabel>(pane, "referralStatusLine")->isVisible());
    EXPECT_FALSE(find<QPushButton>(pane, "createReferralLinkButton")->isVisible());
    EXPECT_EQ(find<QLineEdit>(pane, "referralLinkText")->text(), "https://pelmar.example/r/owner-7f3a?from=settings&x=1");
    // Two requests in all: the refused http link and this one.
    EXPECT_EQ(harness.delegation.requests("/api/referrals").size(), 2);

    click(pane, "copyReferralLinkButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://pelmar.example/r/owner-7f3a?from=settings&x=1");
    EXPECT_EQ(find<QLabel>(pane, "referralStatusLine")->text(), "Referral link copied.");

    // Has to exist before the click so that the mailto address is caught here and not handed to
    // the desktop.
    DesktopUrlRecorder recorder({QStringLiteral("mailto")});
    click(pane, "emailReferralLinkButton");
    ASSERT_EQ(recorder.urls.size(), 1);
    const QUrl mail = recorder.urls.first();
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded),
              "https://pelmar.example/r/owner-7f3a?from=settings&x=1");
    shoot(window.get(), "account-pane-referral");
}

TEST_F(AccountPaneTest, OwnerInvitesAnAdminChangesTheLevelAndRevokesAllAccess)
{
    harness.signInOwner();
    openWindow();
    FakeOwnerDelegation &service = harness.delegation;

    // Invitation flow from the pane.
    click(pane, "assignAdminButton");
    auto *sheet = qobject_cast<AdminPermissionsView *>(pane->permissionsSheet()->dialog());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    AdminInvitationFlow &flow = sheet->flow();
    // Waits until the flow has finished its current request. It holds a reference to the sheet's
    // flow, so it can be used only while that sheet exists.
    auto settle = [&] { return waitUntil(&flow, &AdminInvitationFlow::changed, [&] { return !flow.busy(); }); };
    EXPECT_EQ(find<QLabel>(sheet, "invitationTitle")->text(), "Assign an admin");
    EXPECT_FALSE(find<QPushButton>(sheet, "chooseMailboxAccessButton")->isEnabled());
    shoot(sheet, "invite-1-person");
    QTest::keyClicks(find<QLineEdit>(sheet, "adminEmailField"), " Admin@Example.com ");
    click(sheet, "helpButton");
    ASSERT_TRUE(flow.help());
    EXPECT_EQ(*flow.help(), "What will my admin receive?");
    flow.setHelp(std::nullopt);
    click(sheet, "chooseMailboxAccessButton");
    ASSERT_EQ(flow.stage(), Stage::permissions);
    // The review stays locked until at least one mailbox has a level.
    EXPECT_FALSE(find<QPushButton>(sheet, "reviewInvitationButton")->isEnabled());
    auto *imapPicker = find<AdminMailboxPermissionPicker>(sheet, "mailboxPicker_imap:work");
    EXPECT_FALSE(imapPicker->isEnabled());
    EXPECT_TRUE(find<QLabel>(sheet, "googleOnlyLine_imap:work"));
    auto *googlePicker = find<AdminMailboxPermissionPicker>(sheet, "mailboxPicker_google:owner");
    QTest::mouseClick(googlePicker->row(AdminMailboxAccess::readOnly), Qt::LeftButton);
    shoot(sheet, "invite-2-permissions");
    click(sheet, "reviewInvitationButton");
    ASSERT_EQ(flow.stage(), Stage::review);
    EXPECT_EQ(find<QLabel>(sheet, "summaryInvite")->text(), "Invite:  Admin@Example.com ");
    shoot(sheet, "invite-3-review");

    // Owner protection is missing at first.
    service.securityReady = false;
    click(sheet, "continueButton");
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow.stage(), Stage::security);
    shoot(sheet, "invite-4-security");
    click(sheet, "saveMyPasskeyButton");
    // This step moves on at once, so there is no request to wait for.
    ASSERT_EQ(flow.stage(), Stage::returnFromSecurity);
    shoot(sheet, "invite-5-return-from-security");
    service.securityReady = true;
    QTest::keyClicks(find<QLineEdit>(sheet, "ownerPasswordField"), "secret");
    click(sheet, "continueWithInvitationButton");
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow.stage(), Stage::connection) << flow.error().toStdString();
    shoot(sheet, "invite-6-connection");

    // Google: the fake browser consents as the mailbox being shared.
    click(sheet, "continueToGoogleButton");
    // These checks run before settle() lets the fake answer arrive, while the flow is still
    // waiting. Back and close have to stay usable during that time.
    EXPECT_TRUE(find<QPushButton>(sheet, "backButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(sheet, "closeInvitationButton")->isEnabled());
    EXPECT_EQ(find<QLabel>(sheet, "invitationProgressText")->text(), "Waiting for Google. You can go Back to cancel.");
    shoot(sheet, "invite-7-waiting-for-google");
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow.stage(), Stage::send) << flow.error().toStdString();
    ASSERT_EQ(service.hosted.size(), 1);
    shoot(sheet, "invite-8-send");

    // First delivery unconfirmed, then retried with the same request.
    service.undeliveredInvitations = 1;
    click(sheet, "sendInvitationButton");
    ASSERT_TRUE(settle());
    EXPECT_EQ(find<QLabel>(sheet, "admin-invitation-status")->text(),
              "Email delivery was not confirmed. Retry this same invitation.");
    EXPECT_EQ(find<QPushButton>(sheet, "sendInvitationButton")->text(), "Retry this invitation");
    // Asks findChild directly because find would report the missing button as a failure. Once an
    // invitation has been attempted there is no way back to change it.
    EXPECT_FALSE(sheet->findChild<QPushButton *>("backButton"));
    shoot(sheet, "invite-9-retry");
    click(sheet, "sendInvitationButton");
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow.stage(), Stage::done);
    EXPECT_EQ(find<QLabel>(sheet, "invitationTitle")->text(), "Invitation sent");
    EXPECT_EQ(service.requestIDs.size(), 2);
    // The same request ID on both sends lets the service recognise the retry as the same
    // invitation.
    EXPECT_EQ(service.requestIDs.at(0), service.requestIDs.at(1));
    const QJsonObject sent = FakeOwnerDelegation::body(service.requests("/api/delegation/owner/invitations", "POST").last());
    EXPECT_EQ(sent.value("adminEmail").toString(), "admin@example.com");
    // Only the hosted Google mailbox is listed, under the ID the service gave it and not the local
    // "google:owner".
    EXPECT_EQ(sent.value("permissions").toArray(),
              (QJsonArray{QJsonObject{{"mailboxID", "hosted-1"}, {"level", "readOnly"}}}));
    shoot(sheet, "invite-10-done");
    click(sheet, "doneButton");
    EXPECT_FALSE(pane->permissionsSheet()->dialog());
    EXPECT_FALSE(pane->showsAdminPermissions());
    // The pane keeps the draft for the next presentation.
    EXPECT_EQ(pane->adminDraft().email, " Admin@Example.com ");

    // The admin accepts on their side.
    service.acceptInvitation("admin@example.com");

    // Management: change the level, then revoke all access.
    click(pane, "manageAdminsButton");
    auto *management = qobject_cast<AdminAccessManagementView *>(pane->managementSheet()->dialog());
    ASSERT_TRUE(management);
    AdminAccessManagement &state = management->management();
    // Not being busy is not enough, because the list of members also has to have arrived before
    // its rows can be looked up.
    auto idle = [&] { return waitUntil(&state, &AdminAccessManagement::changed, [&] { return !state.busy() && state.members(); }); };
    ASSERT_TRUE(idle());
    QWidget *row = find<QWidget>(management, "adminRow_membership-1");
    ASSERT_TRUE(row);
    shoot(management, "manage-1-admins");
    // The button is searched inside the row, so the click acts on this member.
    QTest::mouseClick(find<QPushButton>(row, "permissionsButton"), Qt::LeftButton);
    QDialog *permissions = management->permissionsSheet()->dialog();
    ASSERT_TRUE(permissions);
    auto *hosted = find<AdminMailboxPermissionPicker>(permissions, "hostedPicker_hosted-1");
    // The level chosen in the invitation has to come back from the service as the starting point
    // for the change.
    EXPECT_TRUE(hosted->row(AdminMailboxAccess::readOnly)->isChecked());
    QTest::mouseClick(hosted->row(AdminMailboxAccess::manageMail), Qt::LeftButton);
    shoot(permissions, "manage-2-permissions");
    click(permissions, "savePermissionsButton");
    // Also waits for editingMember() to clear, which marks the end of the edit and not just of the
    // request.
    ASSERT_TRUE(waitUntil(&state, &AdminAccessManagement::changed, [&] { return !state.busy() && !state.editingMember(); }));
    EXPECT_EQ(service.memberships.first().permissions,
              (QList<std::pair<QString, QString>>{{"hosted-1", "manageMail"}}));

    // Looked up again because saving may have rebuilt the list, and the earlier pointer may no
    // longer be good.
    row = find<QWidget>(management, "adminRow_membership-1");
    QTest::mouseClick(find<QPushButton>(row, "revokeAllAccessButton"), Qt::LeftButton);
    // The click above returns while the confirmation is open, so the test can go on and press its
    // button.
    QMessageBox *confirm = management->revocationDialog();
    ASSERT_TRUE(confirm);
    shoot(confirm, "manage-3-revoke-confirmation");
    QTest::mouseClick(find<QPushButton>(confirm, "confirmRevokeAllButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(&state, &AdminAccessManagement::changed, [&] {
        // The status text is part of the condition so that the wait does not end on an idle moment
        // before the revocation has gone through.
        return !state.busy() && state.status().startsWith("All access revoked");
    }));
    EXPECT_EQ(find<QLabel>(management, "admin-invitation-status")->text(),
              "All access revoked for admin@example.com. Their sessions and mailbox permissions have been removed.");
    // The membership stays on the service with a new status, yet the list below no longer shows
    // it.
    EXPECT_EQ(service.memberships.first().status, "revoked");
    EXPECT_TRUE(find<QLabel>(management, "noAdminsLine"));
    shoot(management, "manage-4-revoked");
}

TEST_F(AccountPaneTest, TheDraftOutlivesTheSheetWhileEachPresentationStartsAfresh)
{
    harness.signInOwner();
    openWindow();
    click(pane, "assignAdminButton");
    auto *sheet = qobject_cast<AdminPermissionsView *>(pane->permissionsSheet()->dialog());
    ASSERT_TRUE(sheet);
    QTest::keyClicks(find<QLineEdit>(sheet, "adminEmailField"), "kept@example.com");
    click(sheet, "chooseMailboxAccessButton");
    QTest::mouseClick(find<AdminMailboxPermissionPicker>(sheet, "mailboxPicker_google:owner")->row(AdminMailboxAccess::manageMail),
                      Qt::LeftButton);
    // Closes the sheet halfway, with an address and a level already chosen but nothing sent.
    click(sheet, "closeInvitationButton");
    EXPECT_FALSE(pane->permissionsSheet()->dialog());

    click(pane, "assignAdminButton");
    sheet = qobject_cast<AdminPermissionsView *>(pane->permissionsSheet()->dialog());
    ASSERT_TRUE(sheet);
    // The new sheet begins at the first stage and without an attempt, although the address and the
    // level from the closed one are still in the draft. Progress belongs to the sheet and the
    // draft to the pane.
    EXPECT_EQ(sheet->flow().stage(), Stage::person);
    EXPECT_FALSE(sheet->flow().attempt());
    EXPECT_EQ(find<QLineEdit>(sheet, "adminEmailField")->text(), "kept@example.com");
    EXPECT_EQ(pane->adminDraft().mailboxAccess.value("google:owner"), AdminMailboxAccess::manageMail);
    // "Manage existing admins" from the flow opens the management sheet over it.
    click(sheet, "manageExistingAdminsButton");
    ASSERT_TRUE(sheet->managementSheet()->dialog());
    // Only checks that the status line says something; its wording is left open.
    EXPECT_EQ(find<QLabel>(sheet->managementSheet()->dialog(), "admin-invitation-status")->text().isEmpty(), false);
}
