// Admin access management against the fake account service: lists and their rules, the
// revocation of an invitation, the Permissions sheet's edits and saves (also a refused one,
// whose sentence shows in that sheet), and revoking all of an admin's access.
#include "views/delegation/AdminAccessManagementView.h"

#include "DelegationTestSupport.h"
#include "views/delegation/AdminMailboxPermissionPicker.h"
#include "views/shell/WindowSheet.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Drives the admin management view through mouse clicks while a fake account service answers, then
// checks both what is shown and which requests were sent. The fixture fills the service with
// mailboxes, invitations and memberships before the view exists; open() then builds the view,
// shows it and waits for its first load, so it must run before anything that touches view. Clicks
// that reach the service finish later, which is why settle() stands between such a click and the
// checks. Tests also change the service's fields midway to steer its next answer.
class AdminAccessManagementTest : public ::testing::Test
{
protected:
    AdminAccessManagementTest()
    {
        harness.signInOwner();
        service.hosted = {{"b1", "owner@gmail.com"}, {"b2", "second@gmail.com"}};
        // Title and revoke button follow separate rules, and these four statuses tell them apart:
        // i2 and i4 get the same title, yet only i2 can be revoked, while i3 has a title of its
        // own and no button.
        service.invitations = {
            AdminInvitationStatus{"i1", "pending@example.com", "2027-01-01", "accepted_by_email_provider"},
            AdminInvitationStatus{"i2", "unsure@example.com", "2027-01-01", "unconfirmed"},
            AdminInvitationStatus{"i3", "joined@example.com", "2027-01-01", "accepted"},
            AdminInvitationStatus{"i4", "odd@example.com", "2027-01-01", "bounced"}};
        // m1 holds two grants for the same mailbox, b1, so that the permissions test can see which
        // one counts. m2 differs from an active membership only in the capital letter of its
        // status.
        service.memberships = {
            ScriptedMembership{"m1", "admin@example.com", "active", {{"b1", "readOnly"}, {"b1", "manageMail"}}},
            ScriptedMembership{"m2", "capital@example.com", "Active", {}}};
    }

    AdminAccessManagementView *open()
    {
        view = std::make_unique<AdminAccessManagementView>(QList<MailAccount>{}, draft, *harness.store);
        view->show();
        // shown() relies on isVisible(), which is false for every child as long as the window
        // itself is not shown.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return view.get();
    }

    void settle()
    {
        // Waits for the end of the running work rather than for one signal, as changed may also be
        // emitted while the management is still busy.
        EXPECT_TRUE(waitUntil(&view->management(), &AdminAccessManagement::changed,
                              [this] { return !view->management().busy(); }));
    }

    // Rows of an earlier list are hidden at once and deleted later: look only at shown ones.
    template <class T>
    T *shown(const char *name) const
    {
        for (T *found : view->findChildren<T *>(QString::fromLatin1(name))) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }

    QString status() const { return view->findChild<QLabel *>("admin-invitation-status")->text(); }

    DelegationHarness harness;
    // Refers into harness, so harness has to stay declared above it: members are initialised in
    // the order of their declaration.
    FakeOwnerDelegation &service = harness.delegation;
    AdminPermissionDraft draft;
    // Declared last and therefore destroyed first, while the draft and the store it was built with
    // still exist.
    std::unique_ptr<AdminAccessManagementView> view;
};

} // namespace

TEST_F(AdminAccessManagementTest, ListsActiveAdminsAndRevocableInvitations)
{
    open();
    EXPECT_EQ(status(), "Admin service ready.");
    EXPECT_TRUE(shown<QWidget>("adminRow_m1"));
    EXPECT_FALSE(shown<QWidget>("adminRow_m2")); // "Active" is not "active"
    EXPECT_FALSE(shown<QLabel>("noAdminsLine"));
    struct Row
    {
        const char *id;
        const char *title;
        bool revoke;
    };
    for (const Row &row : {Row{"invitationRow_i1", "Email accepted for delivery", true},
                           Row{"invitationRow_i2", "Email delivery unconfirmed", true},
                           Row{"invitationRow_i3", "Admin accepted invitation", false},
                           Row{"invitationRow_i4", "Email delivery unconfirmed", false}}) {
        // A plain findChild is enough here, because only one list has been loaded and no hidden
        // rows of an earlier one can be found instead.
        QWidget *line = view->findChild<QWidget *>(row.id);
        ASSERT_TRUE(line) << row.id;
        EXPECT_EQ(line->findChild<QLabel *>("invitationTitle")->text(), row.title);
        EXPECT_EQ(line->findChild<QPushButton *>("revokeInvitationButton") != nullptr, row.revoke) << row.id;
    }

    QTest::mouseClick(shown<QWidget>("invitationRow_i1")->findChild<QPushButton *>("revokeInvitationButton"),
                      Qt::LeftButton);
    settle();
    // Exactly one DELETE is expected, so a click that sent its request twice would fail here.
    const auto revocations = service.requests("/api/delegation/owner/invitations", "DELETE");
    ASSERT_EQ(revocations.size(), 1);
    EXPECT_EQ(FakeOwnerDelegation::body(revocations.first()), (QJsonObject{{"invitationID", "i1"}}));
    // The row is looked up again because the list may have been rebuilt since the click. A revoked
    // invitation keeps its row and changes its title, here from "Email accepted for delivery".
    EXPECT_EQ(shown<QWidget>("invitationRow_i1")->findChild<QLabel *>("invitationTitle")->text(),
              "Invitation revoked");
    EXPECT_EQ(status(), "Admin service ready.");
}

TEST_F(AdminAccessManagementTest, AFailedMembershipReadHidesInvitationsAndKeepsTheAdmins)
{
    open();
    // With the scripted memberships gone, a row for m1 at the end can only come from the first
    // load, not from another successful read.
    service.memberships.clear();
    harness.fake.server.enqueue("GET", "/api/delegation/owner/memberships",
                                FakeHttpResponse::json(500, R"({"message":"Admin list unavailable."})"));
    QTest::mouseClick(view->findChild<QPushButton *>("checkSetupButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(status(), "Admin list unavailable.");
    // The two lists react differently to the failed read: the invitations disappear with their
    // heading, while the admins already known stay.
    EXPECT_FALSE(shown<QLabel>("invitationsHeading"));
    EXPECT_TRUE(shown<QWidget>("adminRow_m1"));
}

TEST_F(AdminAccessManagementTest, PermissionsOpenWithTheLastPairAndSaveEveryEditedLevel)
{
    open();
    QTest::mouseClick(shown<QWidget>("adminRow_m1")->findChild<QPushButton *>("permissionsButton"),
                      Qt::LeftButton);
    QDialog *sheet = view->permissionsSheet()->dialog();
    ASSERT_TRUE(sheet);
    auto *first = sheet->findChild<AdminMailboxPermissionPicker *>("hostedPicker_b1");
    auto *second = sheet->findChild<AdminMailboxPermissionPicker *>("hostedPicker_b2");
    ASSERT_TRUE(first && second);
    // b1 was scripted with readOnly followed by manageMail, so the later grant is the one the
    // picker shows. b2 has no grant at all and starts at "No access".
    EXPECT_TRUE(first->row(AdminMailboxAccess::manageMail)->isChecked());
    EXPECT_TRUE(second->row(AdminMailboxAccess::none)->isChecked());
    // "No access" clicked on the second mailbox: its grant is sent too.
    QTest::mouseClick(second->row(AdminMailboxAccess::none), Qt::LeftButton);
    QTest::mouseClick(first->row(AdminMailboxAccess::readAndReply), Qt::LeftButton);

    // Refused first: the sentence shows in the sheet itself, which stays open.
    service.confirmChanges = false;
    QTest::mouseClick(sheet->findChild<QPushButton *>("savePermissionsButton"), Qt::LeftButton);
    settle();
    // Comparing the pointer shows that this is the same sheet and not a new one with the same
    // error, so the edits made in it are still there for the second save.
    ASSERT_EQ(view->permissionsSheet()->dialog(), sheet);
    EXPECT_EQ(sheet->findChild<QLabel *>("permissionsError")->text(), AdminAccessManagement::notConfirmedSentence);
    EXPECT_TRUE(sheet->findChild<QLabel *>("permissionsError")->isVisible());
    EXPECT_EQ(status(), AdminAccessManagement::notConfirmedSentence);

    service.confirmChanges = true;
    // Saved again without touching the pickers: the levels sent now are those chosen before the
    // refusal.
    QTest::mouseClick(sheet->findChild<QPushButton *>("savePermissionsButton"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->permissionsSheet()->dialog());
    // The refused save was a PATCH too, so there are two, and the last one is the save that was
    // confirmed.
    const auto patches = service.requests("/api/delegation/owner/memberships", "PATCH");
    ASSERT_EQ(patches.size(), 2);
    const QJsonObject body = FakeOwnerDelegation::body(patches.last());
    EXPECT_EQ(body.value("membershipID").toString(), "m1");
    // Collecting the grants in a map keyed by mailbox makes their order in the request irrelevant.
    // The result has to be b1 with readAndReply and b2 with none, and nothing else.
    QMap<QString, QString> levels;
    for (const QJsonValue &grant : body.value("permissions").toArray())
        levels.insert(grant.toObject().value("mailboxID").toString(), grant.toObject().value("level").toString());
    EXPECT_EQ(levels, (QMap<QString, QString>{{"b1", "readAndReply"}, {"b2", "none"}}));
}

TEST_F(AdminAccessManagementTest, RevokeAllAsksThenDeletesTheMembershipAlone)
{
    open();
    QTest::mouseClick(shown<QWidget>("adminRow_m1")->findChild<QPushButton *>("revokeAllAccessButton"),
                      Qt::LeftButton);
    // The click must return while the box is open. A box run with exec() would hold the test
    // inside mouseClick until somebody closed it.
    QMessageBox *box = view->revocationDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Revoke all access for admin@example.com?");
    // Opening the question must not delete anything yet; only the confirm button may.
    EXPECT_TRUE(service.requests("/api/delegation/owner/memberships", "DELETE").isEmpty());
    QTest::mouseClick(box->findChild<QPushButton *>("confirmRevokeAllButton"), Qt::LeftButton);
    settle();
    const auto deletes = service.requests("/api/delegation/owner/memberships", "DELETE");
    ASSERT_EQ(deletes.size(), 1);
    // The whole object is compared, so any further key in the body would fail the test as well.
    EXPECT_EQ(FakeOwnerDelegation::body(deletes.first()), (QJsonObject{{"membershipID", "m1"}}));
    EXPECT_EQ(status(), AdminAccessManagement::revokedSentence("admin@example.com"));
    EXPECT_FALSE(shown<QWidget>("adminRow_m1"));
    // m2 is still scripted but never counted as an active admin, so losing m1 is enough to bring
    // up the line for an empty list.
    EXPECT_TRUE(shown<QLabel>("noAdminsLine"));
}

TEST_F(AdminAccessManagementTest, WithoutCredentialsNothingIsSent)
{
    open();
    pelmar::test::waitFor(harness.store->signOut());
    // Counted only after the sign-out has finished, so that requests made by the sign-out itself
    // do not blur the comparison.
    const qsizetype before = harness.fake.server.requestCount();
    // Called directly instead of through the button, so the check for credentials has to happen in
    // the management itself and not merely in the widgets.
    view->management().startRevoke("i1");
    settle();
    EXPECT_EQ(status(), "Owner sign-in required.");
    EXPECT_EQ(harness.fake.server.requestCount(), before);
}
