// The invitation flow without widgets: the pure stage rules as tables, and the steps against
// the fake account service and the real Google sign-in with a fake browser (requirements
// order, retry with the same request, cancelling the Google wait, a mismatched account).
#include "views/delegation/AdminInvitationFlow.h"

#include "DelegationTestSupport.h"
#include "services/account/AccountServiceError.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;
using Stage = AdminInvitation::Stage;

namespace {

// Checks the invitation rules first as pure functions, then the flow object that applies them. The
// free helpers build accounts and status answers for the rule tables. For the flow, the fixture
// signs in the owner and passes one demo and two Google accounts, and reachReview() brings the
// flow to the review stage, where the flow tests begin. checkRequirements(), continueToGoogle()
// and send() finish later, so settle() has to come before their outcome is read, and the service
// or browser must be prepared before the step that meets it.
MailAccount account(const QString &id, const QString &email, MailProvider provider = MailProvider::google,
                    bool demo = false)
{
    MailAccount made = googleAccount(id, email);
    made.provider = provider;
    made.isDemo = demo;
    return made;
}

// An empty security value stands for a service that does not report protection at all, which
// differs from false. Mailbox ids are made from the address, as in "id-" plus the address, so a
// test can tell the service's ids from local account ids such as "a".
AdminSetupStatus setup(std::optional<bool> security, bool ready, QStringList hosted, QString message = "Not ready.")
{
    AdminSetupStatus status;
    status.securityReady = security;
    status.ready = ready;
    status.message = message;
    for (const QString &email : hosted)
        status.mailboxes.append(AdminHostedMailbox{"id-" + email, email});
    return status;
}

} // namespace

TEST(AdminInvitationRules, SelectionAndNextConnection)
{
    const QList<MailAccount> accounts{account("demo", "demo@pelmar.app", MailProvider::google, true),
                                      account("a", "Owner@Gmail.com"), account("b", "second@gmail.com"),
                                      account("c", "imap@example.com", MailProvider::imap)};
    AdminPermissionDraft draft;
    EXPECT_TRUE(AdminInvitation::selectedAccounts(accounts, draft).isEmpty());
    // An explicit none counts like a missing entry. The demo account gets a real level and is
    // still left out, so its demo flag alone excludes it.
    draft.mailboxAccess.insert("a", AdminMailboxAccess::none);
    draft.mailboxAccess.insert("demo", AdminMailboxAccess::manageMail);
    EXPECT_TRUE(AdminInvitation::selectedAccounts(accounts, draft).isEmpty());
    EXPECT_FALSE(AdminInvitation::nextConnection(accounts, draft, std::nullopt));

    // b is entered before a is raised to manageMail, yet a is expected first below: the order
    // comes from the account list, not from the draft.
    draft.mailboxAccess.insert("b", AdminMailboxAccess::readOnly);
    draft.mailboxAccess.insert("a", AdminMailboxAccess::manageMail);
    const QList<MailAccount> selected = AdminInvitation::selectedAccounts(accounts, draft);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected.at(0).id, "a");
    // No status yet: the first selected account.
    EXPECT_EQ(AdminInvitation::nextConnection(accounts, draft, std::nullopt)->id, "a");
    // Letter case does not matter when matching hosted mailboxes.
    EXPECT_EQ(AdminInvitation::nextConnection(accounts, draft, setup(true, true, {"owner@gmail.com"}))->id, "b");
    // With both selected mailboxes hosted there is nothing left to connect, again regardless of
    // letter case.
    EXPECT_FALSE(AdminInvitation::nextConnection(accounts, draft, setup(true, true, {"owner@gmail.com", "SECOND@gmail.com"})));

    // Grants carry the service's ids, in account order, and need every selected mailbox.
    EXPECT_FALSE(AdminInvitation::grantsFor(selected, draft, setup(true, true, {"owner@gmail.com"})));
    // The status lists the mailboxes in reverse, second before owner, and the grants still come
    // out with a's first.
    const auto grants = AdminInvitation::grantsFor(selected, draft, setup(true, true, {"second@gmail.com", "owner@gmail.com"}));
    ASSERT_TRUE(grants);
    EXPECT_EQ(*grants, (QList<AdminInvitationGrant>{{"id-owner@gmail.com", AdminMailboxAccess::manageMail},
                                                     {"id-second@gmail.com", AdminMailboxAccess::readOnly}}));
    // An empty selection gives no value rather than an empty list, so a caller cannot mistake it
    // for grants that are ready to send.
    EXPECT_FALSE(AdminInvitation::grantsFor({}, draft, setup(true, true, {})));
}

TEST(AdminInvitationRules, RequirementsOrder)
{
    const std::optional<MailAccount> unconnected = account("a", "owner@gmail.com");
    // Each row expects either a stage to go to or a failure sentence, never both.
    struct Row
    {
        std::optional<bool> security;
        bool ready;
        bool mailboxUnconnected;
        std::optional<Stage> stage;
        std::optional<QString> failure;
    };
    // The rows fix the order of the checks. An unreported protection fails even when ready is
    // true; missing protection wins over an unconnected mailbox; an unconnected mailbox wins over
    // ready being false. Only when neither is in the way does the service's own message count, and
    // with ready true the flow may send.
    const Row rows[] = {
        {std::nullopt, true, false, std::nullopt, AdminInvitation::updateNeededSentence},
        {false, false, true, Stage::security, std::nullopt},
        {true, false, true, Stage::connection, std::nullopt},
        {true, false, false, std::nullopt, QStringLiteral("Not ready.")},
        {true, true, false, Stage::send, std::nullopt},
    };
    for (const Row &row : rows) {
        // The hosted list stays empty on purpose: whether a mailbox is missing comes from the
        // second argument alone, which is why the last row can reach send.
        const auto decision = AdminInvitation::decideRequirements(setup(row.security, row.ready, {}),
                                                                  row.mailboxUnconnected ? unconnected : std::nullopt);
        EXPECT_EQ(decision.stage, row.stage);
        EXPECT_EQ(decision.failure, row.failure);
    }
}

TEST(AdminInvitationRules, BackAndCloseTable)
{
    struct Row
    {
        Stage stage;
        bool attempt;
        std::optional<Stage> back;
        bool usableWhileBusy;
    };
    // connection is the one stage that can be left while busy, since the wait there depends on the
    // user finishing in the browser. send appears twice because a kept attempt removes its way
    // back: changing the permissions would no longer fit the request to be retried.
    const Row rows[] = {
        {Stage::person, false, std::nullopt, false},
        {Stage::permissions, false, Stage::person, false},
        {Stage::review, false, Stage::permissions, false},
        {Stage::security, false, Stage::review, false},
        {Stage::returnFromSecurity, false, std::nullopt, false},
        {Stage::connection, false, Stage::review, true},
        {Stage::send, false, Stage::permissions, false},
        {Stage::send, true, std::nullopt, false},
        {Stage::done, false, std::nullopt, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(AdminInvitation::backTarget(row.stage, row.attempt), row.back) << int(row.stage);
        EXPECT_EQ(AdminInvitation::backEnabled(row.stage, true), row.usableWhileBusy);
        EXPECT_EQ(AdminInvitation::closeEnabled(row.stage, true), row.usableWhileBusy);
        EXPECT_TRUE(AdminInvitation::closeEnabled(row.stage, false));
        EXPECT_EQ(AdminInvitation::sheetTitle(row.stage), row.stage == Stage::done ? "Invitation sent" : "Assign an admin");
    }
    // The check is deliberately loose, as a lone "@" passes. Surrounding blanks do no harm, but a
    // text without "@" is refused.
    EXPECT_TRUE(AdminInvitation::isAcceptableAdminAddress("@"));
    EXPECT_TRUE(AdminInvitation::isAcceptableAdminAddress("  Admin@Example.com \t"));
    EXPECT_FALSE(AdminInvitation::isAcceptableAdminAddress(" \t "));
    EXPECT_FALSE(AdminInvitation::isAcceptableAdminAddress("admin.example.com"));
}

namespace {

class AdminInvitationFlowTest : public ::testing::Test
{
protected:
    AdminInvitationFlowTest()
    {
        // The sign-in comes first so that the flow starts with a store that already has the
        // owner's credentials.
        harness.signInOwner();
        accounts = {account("demo", "demo@pelmar.app", MailProvider::google, true), account("g1", "owner@gmail.com"),
                    account("g2", "second@gmail.com")};
        flow = std::make_unique<AdminInvitationFlow>(accounts, draft, *harness.store);
    }

    // Person and permissions as the screens set them, then "Continue" on review.
    void reachReview(QList<QString> ids = {"g1"})
    {
        // Blanks and capitals are intended: the draft must keep them, while the attempt made from
        // it carries the tidied form.
        flow->setAdminEmail("  Admin@Example.COM ");
        flow->chooseMailboxAccess();
        for (const QString &id : ids)
            flow->setLevel(id, AdminMailboxAccess::readAndReply);
        flow->reviewInvitation();
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // later checks still run.
        ASSERT_EQ(flow->stage(), Stage::review);
    }

    // Returns the result instead of checking it here, so that ASSERT_TRUE in the test can stop
    // that test on a timeout.
    bool settle() { return waitUntil(flow.get(), &AdminInvitationFlow::changed, [this] { return !flow->busy(); }); }

    DelegationHarness harness;
    FakeOwnerDelegation &service = harness.delegation;
    QList<MailAccount> accounts;
    // The flow writes into this object, as the check of draft.email after sending shows. It is
    // declared before flow and so outlives it.
    AdminPermissionDraft draft;
    std::unique_ptr<AdminInvitationFlow> flow;
};

} // namespace

TEST_F(AdminInvitationFlowTest, ConnectsEachMailboxThenSendsAndRetriesTheSameRequest)
{
    reachReview({"g1", "g2"});
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->stage(), Stage::connection);
    EXPECT_EQ(flow->nextConnection()->id, "g1");

    // The browser chooses the mailbox itself; the first Google step leads to the second mailbox.
    flow->continueToGoogle();
    // Busy right after the call: the step has only started, and its outcome can be read after
    // settle().
    EXPECT_TRUE(flow->busy());
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), "");
    EXPECT_EQ(flow->stage(), Stage::connection);
    EXPECT_EQ(flow->nextConnection()->id, "g2");
    // Google is told which mailbox is meant through login_hint, taken from the account that was
    // next when the step began.
    EXPECT_EQ(harness.browser.lastQuery().queryItemValue("login_hint", QUrl::FullyDecoded), "owner@gmail.com");
    // The fake browser must now answer as the second mailbox, because an account other than the
    // one being connected is refused.
    harness.browserAccount = "second@gmail.com";
    flow->continueToGoogle();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->stage(), Stage::send);
    // One request per connected mailbox, none repeated.
    EXPECT_EQ(service.requests("/api/delegation/owner/mailboxes").size(), 2);

    // Delivery not confirmed: the request is kept, Back disappears, the retry sends it again
    // without asking for the status first.
    service.undeliveredInvitations = 1;
    // The service leaves just one invitation undelivered, so this send fails and the next one
    // succeeds.
    flow->send();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), "Email delivery was not confirmed. Retry this same invitation.");
    ASSERT_TRUE(flow->attempt());
    // Trimmed and in lower case, unlike the address typed in reachReview().
    EXPECT_EQ(flow->attempt()->adminEmail, "admin@example.com");
    EXPECT_EQ(flow->attempt()->requestID, flow->attempt()->requestID.toUpper());
    // The grants carry the ids given by the service, hosted-1 and hosted-2, instead of the local
    // g1 and g2.
    EXPECT_EQ(flow->attempt()->permissions,
              (QList<AdminInvitationGrant>{{"hosted-1", AdminMailboxAccess::readAndReply},
                                           {"hosted-2", AdminMailboxAccess::readAndReply}}));
    EXPECT_FALSE(AdminInvitation::backTarget(flow->stage(), true));
    // Counted between the two sends, so that a status request made by the retry would show up as a
    // difference.
    const qsizetype setupsBefore = service.requests("/api/delegation/owner/setup").size();
    flow->send();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->stage(), Stage::done);
    EXPECT_EQ(service.requests("/api/delegation/owner/setup").size(), setupsBefore);
    // Both sends reached the service, and with an equal id the second is a repeat of the same
    // invitation rather than a new one.
    ASSERT_EQ(service.requestIDs.size(), 2);
    EXPECT_EQ(service.requestIDs.at(0), service.requestIDs.at(1));
    // The draft keeps the address as typed.
    EXPECT_EQ(draft.email, "  Admin@Example.COM ");
}

TEST_F(AdminInvitationFlowTest, ProtectionComesFirstAndTheSignInStepRefusesARejectedPassword)
{
    // Three things are missing at once: protection, readiness and the connected mailbox.
    // Protection has to be named first.
    service.securityReady = false;
    service.ready = false;
    reachReview();
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->stage(), Stage::security);
    flow->saveMyPasskey();
    // No settle() is needed: the stage changes within the call, together with opening the security
    // page.
    EXPECT_EQ(flow->stage(), Stage::returnFromSecurity);
    ASSERT_EQ(harness.opened.size(), 1);
    EXPECT_TRUE(harness.opened.first().path().endsWith("account/security"));

    // A wrong password: the store keeps its old token, the flow must not go on with it.
    flow->setPassword("wrong");
    flow->continueWithInvitation();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), AdminInvitation::rejectedPasswordSentence);
    // The password is cleared after a refusal as well as after a success, so it has to be typed
    // again for each try.
    EXPECT_EQ(flow->password(), "");
    EXPECT_EQ(flow->stage(), Stage::returnFromSecurity);
    // Taken after the refused try, so the count at the end covers the successful one alone:
    // exactly one new status request.
    const qsizetype setups = service.requests("/api/delegation/owner/setup").size();

    // Only protection changes; ready remains false. Reaching connection afterwards therefore shows
    // that the mailbox is checked before readiness.
    service.securityReady = true;
    flow->setPassword("secret");
    flow->continueWithInvitation();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), "");
    EXPECT_EQ(flow->password(), "");
    // Protection is there, the mailbox is not: connection before the service's readiness.
    EXPECT_EQ(flow->stage(), Stage::connection);
    EXPECT_EQ(service.requests("/api/delegation/owner/setup").size(), setups + 1);
}

TEST_F(AdminInvitationFlowTest, AnOldServiceAndANotReadyServiceLeaveTheStageWithTheirSentence)
{
    reachReview();
    service.securityReady = std::nullopt;
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->stage(), Stage::review);
    EXPECT_EQ(flow->error(), AdminInvitation::updateNeededSentence);
    // The answer is kept although the step failed, so the status can still be read.
    EXPECT_TRUE(flow->setup());

    service.securityReady = true;
    service.ready = false;
    service.message = "Your plan does not include admins.";
    // Matches the selected account despite the capitals. Without a hosted mailbox the flow would
    // go to connection and never reach the service's message.
    service.hosted = {{"hosted-1", "OWNER@gmail.com"}};
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), "Your plan does not include admins.");
    EXPECT_EQ(flow->stage(), Stage::review);
    // A failing step followed at once by Back leaves no error line.
    flow->back();
    EXPECT_EQ(flow->error(), "");
    EXPECT_EQ(flow->stage(), Stage::permissions);
}

TEST_F(AdminInvitationFlowTest, BackDuringTheGoogleWaitSendsNothingAndClosesTheListener)
{
    reachReview();
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow->stage(), Stage::connection);
    // The user never finishes in the browser.
    harness.browser.redirect = [](const QUrlQuery &) -> std::optional<QString> { return std::nullopt; };
    flow->continueToGoogle();
    // waitUntil follows the flow's changed signal, but the browser may open without another one.
    // The list is therefore looked at once more after the wait.
    ASSERT_TRUE(waitUntil(flow.get(), &AdminInvitationFlow::changed,
                          [this] { return !harness.browser.opened.isEmpty(); }, std::chrono::seconds(20))
                || !harness.browser.opened.isEmpty());
    // The port is read while the listener is open and tried before and after Back, so the refusal
    // at the end means that the listener was closed and not that the port was wrong.
    const quint16 port = harness.listenerPort();
    EXPECT_TRUE(OAuthFakeBrowser::acceptsConnections(port));
    EXPECT_TRUE(AdminInvitation::backEnabled(flow->stage(), flow->busy()));
    flow->back();
    EXPECT_EQ(flow->stage(), Stage::review);
    // Not busy directly after back(), without settle(): cancelling takes effect within the call.
    EXPECT_FALSE(flow->busy());
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(port));
    EXPECT_TRUE(service.requests("/api/delegation/owner/mailboxes").isEmpty());
    EXPECT_EQ(flow->error(), "");
}

TEST_F(AdminInvitationFlowTest, AnotherGoogleAccountInTheBrowserIsRefused)
{
    reachReview();
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    harness.browserAccount = "someone.else@gmail.com";
    flow->continueToGoogle();
    ASSERT_TRUE(settle());
    // The stage stays, so the user can try again with the right account. The error names the
    // account that was actually used.
    EXPECT_EQ(flow->stage(), Stage::connection);
    EXPECT_TRUE(flow->error().contains("someone.else@gmail.com")) << flow->error().toStdString();
    // The mismatch is found before the service hears of the mailbox.
    EXPECT_TRUE(service.requests("/api/delegation/owner/mailboxes").isEmpty());
}

TEST_F(AdminInvitationFlowTest, GrantsThatDoNotMatchTheSelectionAreSaidAndNothingIsSent)
{
    // Hosted from the start, so the check passes over connection and lands directly on send.
    service.hosted = {{"hosted-1", "owner@gmail.com"}};
    reachReview();
    flow->checkRequirements();
    ASSERT_TRUE(settle());
    ASSERT_EQ(flow->stage(), Stage::send);
    // The selection emptied behind the send screen: the send says why it does nothing.
    flow->setLevel("g1", AdminMailboxAccess::none);
    flow->send();
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow->error(), AdminInvitation::notConnectedSentence);
    // No attempt is kept, as there were no grants to build one from; a kept one would also have
    // blocked the way back.
    EXPECT_FALSE(flow->attempt());
    EXPECT_TRUE(service.requestIDs.isEmpty());
}

TEST_F(AdminInvitationFlowTest, ClosingDuringAHeldCheckDropsTheAnswer)
{
    reachReview();
    // The service receives this request but holds back the answer, which keeps the flow busy for
    // as long as the test needs.
    service.held.insert("/api/delegation/owner/setup");
    const qsizetype before = harness.fake.server.requestCount();
    flow->checkRequirements();
    // Waits until the request has reached the server, so that the cancellation meets one that is
    // really under way.
    ASSERT_TRUE(harness.fake.server.waitForRequests(before + 1));
    ASSERT_TRUE(flow->busy());
    EXPECT_FALSE(AdminInvitation::closeEnabled(flow->stage(), flow->busy()));
    // Cancelling replaces this id, which is how an answer to the earlier operation can be
    // recognised as out of date.
    const QUuid token = flow->operationID();
    flow->cancelOperation();
    EXPECT_NE(flow->operationID(), token);
    EXPECT_FALSE(flow->busy());
    service.held.clear();
    harness.fake.server.releaseHeld();
    // A second, complete round trip through the same store gives the released answer time to
    // arrive. Without it the checks below could pass simply because nothing had come back yet.
    pelmar::test::waitFor(harness.store->adminSetup());
    // The stale answer moved nothing and showed nothing.
    EXPECT_EQ(flow->stage(), Stage::review);
    EXPECT_EQ(flow->error(), "");
    EXPECT_FALSE(flow->busy());

    // A sheet gone before the answer arrives is never resumed into.
    service.held.insert("/api/delegation/owner/setup");
    flow->checkRequirements();
    // The count may already include the new request when it is read here, and then one more never
    // comes. A held request proves just as well that it arrived.
    ASSERT_TRUE(harness.fake.server.waitForRequests(harness.fake.server.requestCount() + 1)
                || harness.fake.server.heldCount() > 0);
    // Destroys the flow while its request is still open. The answer released afterwards finds no
    // flow, and the last round trip keeps events running long enough for a wrong resume to show.
    flow.reset();
    service.held.clear();
    harness.fake.server.releaseHeld();
    pelmar::test::waitFor(harness.store->adminSetup());
}
