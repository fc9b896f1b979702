// The admin workspace model over the real store and the TLS fake delegation service: the
// tables, the sign-in steps, the composer's send-once and retry under the same request id,
// the dropped stale step-1 answer, and the session guard on the fake clock.
#include "AdminWorkspaceTestSupport.h"
#include "common/TestWait.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminWorkspaceModel.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using test::FakeDelegationService;
using test::FakeHttpResponse;
using Call = FakeDelegationService::Call;
using Action = AdminWorkspaceModel::Action;

// These tables are static functions of the model, so neither a store nor a service is needed.
TEST(AdminWorkspaceTables, LevelsShowTheirActionsOnly)
{
    struct Case
    {
        // Empty means there is no level at all, which is kept apart from the level none; a failure
        // prints it as -1.
        std::optional<AdminMailboxAccess> level;
        QList<Action> actions;
    };
    // The lists are compared with their order, so this is also the order in which manageMail must
    // offer its actions and in which the titles are checked below.
    const QList<Action> all{Action::reply, Action::compose, Action::forward, Action::markRead, Action::archive, Action::trash};
    const Case cases[] = {
        {std::nullopt, {}},
        {AdminMailboxAccess::none, {}},
        {AdminMailboxAccess::readOnly, {}},
        {AdminMailboxAccess::readAndReply, {Action::reply}},
        {AdminMailboxAccess::manageMail, all},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AdminWorkspaceModel::visibleActions(c.level), c.actions) << (c.level ? int(*c.level) : -1);
    QStringList titles;
    for (Action action : all)
        titles.append(AdminWorkspaceModel::actionTitle(action));
    EXPECT_EQ(titles, (QStringList{"Reply", "Compose", "Forward", "Mark Read", "Archive", "Trash"}));
}

TEST(AdminWorkspaceTables, FoldersLevelsAndSaveTitles)
{
    QStringList folders;
    // Title and value are joined so that one comparison checks the pairing and the order together.
    // The value is not always the title in lower case: All Mail goes with all.
    for (const AdminWorkspaceModel::Folder &folder : AdminWorkspaceModel::folders())
        folders.append(folder.title + QLatin1Char('=') + folder.value);
    EXPECT_EQ(folders, (QStringList{"Inbox=inbox", "Sent=sent", "Starred=starred", "All Mail=all", "Trash=trash"}));
    EXPECT_EQ(AdminWorkspaceModel::levelTitle(AdminMailboxAccess::none), u"No access");
    EXPECT_EQ(AdminWorkspaceModel::levelTitle(AdminMailboxAccess::readOnly), u"Read only");
    EXPECT_EQ(AdminWorkspaceModel::levelTitle(AdminMailboxAccess::readAndReply), u"Read and reply");
    EXPECT_EQ(AdminWorkspaceModel::levelTitle(AdminMailboxAccess::manageMail), u"Manage mail");
    // The size stays a plain count of bytes, whatever its magnitude: 2048 does not become 2 KB,
    // and ten million gets no separators or exponent.
    EXPECT_EQ(AdminWorkspaceModel::saveTitle(QStringLiteral("a.pdf"), 2048), u"Save a.pdf (2048 bytes)");
    EXPECT_EQ(AdminWorkspaceModel::saveTitle(QStringLiteral("a.pdf"), 10000000), u"Save a.pdf (10000000 bytes)");
    EXPECT_EQ(AdminWorkspaceModel::saveTitle(QStringLiteral("e"), 0), u"Save e (0 bytes)");
    // Only the part after the last slash is proposed, so a name sent with a message cannot choose
    // a folder: "../x" gives "x". Where that leaves nothing usable, as with "dir/" or "..", the
    // name becomes "attachment".
    const std::pair<const char *, const char *> names[] = {
        {"../x", "x"}, {"a/b/report.pdf", "report.pdf"}, {"..", "attachment"}, {"dir/", "attachment"}, {"plain.txt", "plain.txt"}};
    for (const auto &[name, proposed] : names)
        EXPECT_EQ(AdminWorkspaceModel::proposedFileName(QString::fromUtf8(name)), QString::fromUtf8(proposed)) << name;
}

// The store talks to the fake through a client, and the model works on the store by reference.
// Members are destroyed in reverse order, so the model goes before the store and the store before
// the fake; keep the declarations in this order.
class AdminWorkspaceModelTest : public ::testing::Test
{
protected:
    AdminWorkspaceModelTest()
    {
        test::seedDelegation(fake);
        store = std::make_unique<AdminWorkspaceStore>(test::delegationClient(fake));
        model = std::make_unique<AdminWorkspaceModel>(*store);
    }

    // Runs both sign-in steps and may be called again after a sign-out. The spaces and the line
    // break around the address make each call depend on trimming. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    void signIn(const QString &membership = QStringLiteral("m-1"))
    {
        model->setEmail(QStringLiteral("  ") + test::adminEmail + QStringLiteral("\n"));
        model->setPassword(test::adminPassword);
        pelmar::test::waitFor(model->findWorkspaces());
        ASSERT_FALSE(model->choices().isEmpty());
        pelmar::test::waitFor(model->openWorkspace(membership));
        ASSERT_EQ(model->screen(), AdminWorkspaceModel::Screen::workspace);
    }

    // Needs signIn first. Three messages are seeded in the sales inbox but two are expected here,
    // so loadMore still has something to ask for.
    void openSales()
    {
        pelmar::test::waitFor(model->chooseMailbox(QStringLiteral("mb-sales")));
        ASSERT_EQ(store->messages().size(), 2);
        model->setSelectedMessageID(QStringLiteral("s1"));
    }

    // The server's record keeps growing during a test, so callers compare against a count taken
    // earlier instead of expecting a fixed number.
    QStringList workspaceRequests()
    {
        QStringList paths;
        for (const test::RecordedRequest &request : fake.server().requests())
            if (request.path.endsWith(QLatin1String("session/workspace")))
                paths.append(request.path);
        return paths;
    }

    // The logout request may still be on its way when the sign-out returns. Other requests can
    // arrive first, so the count is checked again after each wait, for at most 50 waits of 200 ms,
    // or 10 seconds. The final check wants exactly one, so a repeated logout fails too.
    void awaitLogout(const QString &token)
    {
        for (int i = 0; i < 50 && fake.logoutCount(token) == 0; ++i)
            fake.server().waitForRequests(fake.server().requestCount() + 1, std::chrono::milliseconds(200));
        EXPECT_EQ(fake.logoutCount(token), 1) << token.toStdString();
    }

    // Shared by the whole process and not reset between tests, so times are taken relative to
    // uptime or nextDeadline and never as absolute values.
    FakeClock &clock = test::processClock();
    FakeDelegationService fake;
    std::unique_ptr<AdminWorkspaceStore> store;
    std::unique_ptr<AdminWorkspaceModel> model;
};

TEST_F(AdminWorkspaceModelTest, TwoStepSignInTrimsTheAddressAndEmptiesThePasswordAfterwards)
{
    model->setEmail(QStringLiteral("  ") + test::adminEmail + QStringLiteral(" "));
    // An address without a password is not enough to start step 1.
    EXPECT_FALSE(model->canFindWorkspaces());
    model->setPassword(test::adminPassword);
    EXPECT_TRUE(model->canFindWorkspaces());
    pelmar::test::waitFor(model->findWorkspaces());
    ASSERT_EQ(model->choices().size(), 2);
    EXPECT_EQ(model->stepTwoPrompt(), u"Choose the owner's workspace you want to open.");
    // Comparing the whole body shows that the address went out trimmed and that step 1 sends
    // nothing else. QJsonObject keeps its keys sorted, so the text is stable.
    EXPECT_EQ(fake.server().requests().last().body,
              QJsonDocument(QJsonObject{{"email", test::adminEmail}, {"password", test::adminPassword}}).toJson(QJsonDocument::Compact));

    pelmar::test::waitFor(model->openWorkspace(QStringLiteral("m-1")));
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::workspace);
    EXPECT_TRUE(model->password().isEmpty());
    EXPECT_TRUE(model->choices().isEmpty());
    // Trimming applies to what is sent, while the field keeps the text as it was typed.
    EXPECT_EQ(model->email(), QStringLiteral("  ") + test::adminEmail + QStringLiteral(" "));
}

TEST_F(AdminWorkspaceModelTest, StepOneOutcomesAndTheForgottenPassword)
{
    // A wrong password shows the service's message; no workspace stays on step 1.
    model->setEmail(test::adminEmail);
    model->setPassword(QStringLiteral("wrong"));
    pelmar::test::waitFor(model->findWorkspaces());
    EXPECT_EQ(store->errorMessage(), u"The email or password is incorrect.");
    EXPECT_TRUE(model->choices().isEmpty());

    // A successful answer with an empty list is no failure of the service, so the sentence shown
    // has to come from the model.
    fake.answerNext(Call::login, FakeHttpResponse::json(200, R"({"workspaces":[]})"));
    pelmar::test::waitFor(model->findWorkspaces());
    EXPECT_EQ(store->errorMessage(), AdminWorkspaceModel::noWorkspacesSentence);

    // Spaces only: Find is possible, the reset link is not; the reset sends the text as typed.
    model->setEmail(QStringLiteral("   "));
    // Find looks only for non-empty text, and the password "wrong" is still set from above. The
    // reset link needs something other than spaces.
    EXPECT_TRUE(model->canFindWorkspaces());
    EXPECT_FALSE(model->canRequestPasswordReset());
    model->setEmail(QStringLiteral(" admin@example.org "));
    ASSERT_TRUE(model->canRequestPasswordReset());
    // The task is kept without waiting so that the title can be read while the request is still
    // running.
    QCoro::Task<void> resetting = model->requestPasswordReset();
    EXPECT_EQ(model->forgotPasswordTitle(), u"Requesting Reset Link\u2026");
    pelmar::test::waitFor(std::move(resetting));
    EXPECT_EQ(model->recoveryMessage(), FakeDelegationService::resetAnswer());
    EXPECT_EQ(fake.resetRequests(), QStringList{QStringLiteral(" admin@example.org ")});
    // The sentence about missing workspaces from the earlier search must be gone by now.
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(AdminWorkspaceModelTest, AStepOneAnswerAfterAnEditIsDropped)
{
    model->setEmail(test::adminEmail);
    model->setPassword(test::adminPassword);
    // Holding the answer back opens a gap between request and answer in which the test can edit
    // the form.
    fake.holdNext(Call::login);
    const qsizetype before = fake.server().requestCount();
    QCoro::Task<void> finding = model->findWorkspaces();
    // Proves that the request left with the old password, so the edit below really comes after it.
    ASSERT_TRUE(fake.server().waitForRequests(before + 1));
    EXPECT_TRUE(model->finding());
    model->setPassword(test::adminPassword + QStringLiteral("!"));
    fake.server().releaseHeld();
    pelmar::test::waitFor(std::move(finding));
    // Dropping the answer must still end the search, or the form would stay in its searching
    // state. The answer itself was a good one, so neither choices nor an error may appear.
    EXPECT_FALSE(model->finding());
    EXPECT_TRUE(model->choices().isEmpty());
    EXPECT_FALSE(store->errorMessage());

    // Any edit in step 2 returns to step 1.
    model->setPassword(test::adminPassword);
    pelmar::test::waitFor(model->findWorkspaces());
    ASSERT_EQ(model->choices().size(), 2);
    // The choices belong to the credentials that fetched them, so changing one letter of the
    // address discards them.
    model->setEmail(test::adminEmail + QStringLiteral("x"));
    EXPECT_TRUE(model->choices().isEmpty());
}

TEST_F(AdminWorkspaceModelTest, AFailedOpeningKeepsThePasswordAndTheChoices)
{
    model->setEmail(test::adminEmail);
    model->setPassword(test::adminPassword);
    pelmar::test::waitFor(model->findWorkspaces());
    // Opening a workspace goes through the login call a second time, so this prepared answer meets
    // openWorkspace and not the search above.
    fake.answerNext(Call::login, FakeHttpResponse::json(503, R"({"message":"Try again shortly."})"));
    pelmar::test::waitFor(model->openWorkspace(QStringLiteral("m-1")));
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::signIn);
    // With the password and both choices still there, the opening can be tried again without
    // repeating step 1.
    EXPECT_EQ(model->password(), test::adminPassword);
    EXPECT_EQ(model->choices().size(), 2);
    EXPECT_EQ(store->errorMessage(), u"Try again shortly.");
}

TEST_F(AdminWorkspaceModelTest, NoAccessMailboxesCannotBeOpened)
{
    signIn();
    EXPECT_FALSE(model->canChooseMailbox(AdminMailboxAccess::none));
    EXPECT_TRUE(model->canChooseMailbox(AdminMailboxAccess::readOnly));
    const qsizetype before = fake.server().requestCount();
    // This mailbox is seeded at none. chooseMailbox has to refuse by itself, without a request,
    // even when its caller did not ask canChooseMailbox first.
    pelmar::test::waitFor(model->chooseMailbox(QStringLiteral("mb-hr")));
    EXPECT_EQ(fake.server().requestCount(), before);
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::workspace);
}

TEST_F(AdminWorkspaceModelTest, EnablingFollowsSelectionAndBusy)
{
    signIn();
    // No mailbox is open yet, so there is no level and nothing to offer.
    EXPECT_TRUE(model->visibleActions().isEmpty());
    pelmar::test::waitFor(model->chooseMailbox(QStringLiteral("mb-sales")));
    EXPECT_EQ(model->visibleActions().size(), 6);
    // Compose needs no message, whereas reply stays visible but disabled until one is selected.
    EXPECT_TRUE(model->isActionEnabled(Action::compose));
    EXPECT_FALSE(model->isActionEnabled(Action::reply));
    model->setSelectedMessageID(QStringLiteral("s1"));
    EXPECT_TRUE(model->isActionEnabled(Action::trash));
    // A held listing keeps the store busy for as long as the checks below need.
    fake.holdNext(Call::listing);
    const qsizetype before = fake.server().requestCount();
    QCoro::Task<void> loading = model->loadMore();
    ASSERT_TRUE(fake.server().waitForRequests(before + 1));
    EXPECT_TRUE(store->busy());
    for (Action action : model->visibleActions())
        EXPECT_FALSE(model->isActionEnabled(action));
    EXPECT_FALSE(model->canRefresh());
    EXPECT_FALSE(model->canChangeFolder());
    fake.server().releaseHeld();
    pelmar::test::waitFor(std::move(loading));

    pelmar::test::waitFor(model->chooseMailbox(QStringLiteral("mb-legal")));
    EXPECT_EQ(model->visibleActions(), QList<Action>{Action::reply});
    // The selected s1 belongs to the sales mailbox, so the selection must not survive the switch
    // to another one.
    EXPECT_FALSE(model->selectedMessageID());
}

TEST_F(AdminWorkspaceModelTest, ForwardPrefillsAndReplyLeavesTheAddressesEmpty)
{
    signIn();
    openSales();
    model->beginCompose(QStringLiteral("forward"));
    // The seeded subject contains markup on purpose: it has to arrive as literal characters,
    // neither escaped nor stripped.
    EXPECT_EQ(model->subject(), u"Fwd: Quote <i>request</i>");
    // The two leading line breaks leave room for the writer's own words above the forwarded text.
    EXPECT_EQ(model->draft(), u"\n\n--- Forwarded message ---\nBody of Quote <i>request</i>");
    EXPECT_EQ(model->composeTitle(), u"New message");
    EXPECT_TRUE(model->showsAddressFields());
    model->cancelCompose();

    model->beginCompose(QStringLiteral("reply"));
    EXPECT_EQ(model->composeTitle(), u"Reply");
    EXPECT_FALSE(model->showsAddressFields());
    EXPECT_FALSE(model->canSend());
    // Any non-empty draft counts, even three spaces, because the text is not trimmed before the
    // check.
    model->setDraft(QStringLiteral("   "));
    EXPECT_TRUE(model->canSend());
    pelmar::test::waitFor(model->send());
    ASSERT_EQ(fake.performedActions().size(), 1);
    const QJsonObject body = fake.performedActions()[0].body;
    EXPECT_EQ(body.value("to").toString(), QString());
    EXPECT_EQ(body.value("subject").toString(), QString());
    EXPECT_EQ(body.value("messageID").toString(), u"s1");
    EXPECT_FALSE(model->composing());
    // A reply keeps its message selected, unlike the one-step actions run through perform, which
    // clear the selection.
    EXPECT_EQ(model->selectedMessageID(), u"s1");
}

TEST_F(AdminWorkspaceModelTest, SendIsPressedOnceAndAFailedSendIsRetriedWithTheSameRequestID)
{
    signIn();
    pelmar::test::waitFor(model->chooseMailbox(QStringLiteral("mb-sales")));
    model->beginCompose(QStringLiteral("compose"));
    EXPECT_FALSE(model->composeMessageID());
    model->setRecipient(QStringLiteral("buyer@example.net"));
    model->setSubject(QStringLiteral("Prices"));
    model->setDraft(QStringLiteral("Attached are our prices."));
    // Remembered now so that the failed send, the reopened composer and the retry can all be held
    // to the same id.
    const QUuid requestID = model->composeRequestID();

    // The first send fails at the service after it may have acted.
    fake.answerNext(Call::action, FakeHttpResponse::json(502, R"({"message":"Mail relay failed."})"));
    // The task is not awaited yet, and sendAttempted is already true when the call returns. The
    // flag is thus set before the task first suspends, which is what shuts out a second press.
    QCoro::Task<void> first = model->send();
    EXPECT_TRUE(model->sendAttempted());
    EXPECT_FALSE(model->canSend());
    pelmar::test::waitFor(model->send()); // a second press does nothing
    pelmar::test::waitFor(std::move(first));
    EXPECT_EQ(store->errorMessage(), u"Mail relay failed.");
    EXPECT_TRUE(model->composing());
    EXPECT_EQ(model->recipient(), u"buyer@example.net");
    EXPECT_EQ(model->subject(), u"Prices");
    EXPECT_EQ(model->draft(), u"Attached are our prices.");
    // The failure has to lift the block again, otherwise the kept text could not be sent.
    EXPECT_TRUE(model->canSend());

    // Cancelled and opened again for the same action and message: all of it comes back.
    model->cancelCompose();
    model->beginCompose(QStringLiteral("compose"));
    EXPECT_EQ(model->draft(), u"Attached are our prices.");
    EXPECT_EQ(model->recipient(), u"buyer@example.net");
    // A new id here would make the retry look like a different message, although the first attempt
    // may already have been acted on.
    EXPECT_EQ(model->composeRequestID(), requestID);

    // The retry is delivered once more with the same id, and a third send would be a repeat.
    pelmar::test::waitFor(model->send());
    EXPECT_FALSE(model->composing());
    ASSERT_EQ(fake.performedActions().size(), 1);
    // The id travels without braces and in upper case, while QUuid prints lower case, so both
    // steps are needed for the comparison.
    EXPECT_EQ(fake.performedActions()[0].body.value("requestID").toString(),
              requestID.toString(QUuid::WithoutBraces).toUpper());
    int actionRequests = 0;
    for (const test::RecordedRequest &request : fake.server().requests())
        actionRequests += request.path.endsWith(QLatin1String("/actions"));
    // One request failed and one was delivered. A second press that got through would make it
    // three.
    EXPECT_EQ(actionRequests, 2);

    // A fresh composer after the success starts empty with a new id.
    model->beginCompose(QStringLiteral("compose"));
    EXPECT_TRUE(model->draft().isEmpty());
    // The id is renewed only once a send has succeeded; reusing it would tie a new message to the
    // one already delivered.
    EXPECT_NE(model->composeRequestID(), requestID);
}

TEST_F(AdminWorkspaceModelTest, OneStepActionsClearTheSelectionAndReload)
{
    signIn();
    openSales();
    pelmar::test::waitFor(model->perform(QStringLiteral("markRead")));
    EXPECT_FALSE(model->selectedMessageID());
    // The reload brings back the same first page of two, as when the mailbox was opened.
    EXPECT_EQ(store->messages().size(), 2);
    EXPECT_EQ(fake.performedActions().last().body.value("action").toString(), u"markRead");
}

TEST_F(AdminWorkspaceModelTest, AccessChecksRunTwentySecondsAfterStartAndAfterEachCheckEnds)
{
    StopSource stop;
    const auto start = clock.uptime();
    startTask(model->runAccessChecks(clock, stop.token()));
    // The first wait is registered before startTask returns, so the clock can be advanced straight
    // away.
    EXPECT_EQ(clock.nextDeadline(), start + std::chrono::seconds(20));
    // Signed out: the loop wakes but sends nothing.
    clock.advance(std::chrono::seconds(20));
    EXPECT_TRUE(workspaceRequests().isEmpty());

    signIn();
    // Opens the mailbox that is about to be withdrawn, so that the check has a selection and
    // messages to clear.
    pelmar::test::waitFor(store->load(QStringLiteral("mb-support"), false));
    // The owner withdraws a mailbox: the next check answers without it.
    fake.withdrawMailbox(QStringLiteral("m-1"), QStringLiteral("mb-support"));
    const int afterSignIn = int(workspaceRequests().size());
    fake.holdNext(Call::workspace);
    // Stops one second short of the loop's deadline to show that nothing is sent early; with 20
    // seconds left it moves 19, and the last second below triggers the check.
    clock.advance(clock.nextDeadline() - clock.uptime() - std::chrono::seconds(1));
    EXPECT_EQ(workspaceRequests().size(), afterSignIn);
    const qsizetype before = fake.server().requestCount();
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(fake.server().waitForRequests(before + 1));
    EXPECT_EQ(workspaceRequests().size(), afterSignIn + 1);
    // While a check is under way no other starts, however long it takes.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(workspaceRequests().size(), afterSignIn + 1);

    // The check replaces the workspace and keeps the admin in, without the withdrawn mailbox.
    QSignalSpy replaced(store.get(), &AdminWorkspaceStore::workspaceChanged);
    fake.server().releaseHeld();
    ASSERT_TRUE(replaced.wait(20000));
    // The pause counts from the end of a check. One that starts at T and is held for 10 seconds
    // ends at T+10, so the next is due at T+30 and not at T+20.
    EXPECT_EQ(clock.nextDeadline(), clock.uptime() + std::chrono::seconds(20));
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::workspace);
    EXPECT_FALSE(store->selectedMailboxID());
    EXPECT_TRUE(store->messages().isEmpty());
    // Four mailboxes were seeded and one withdrawn. The one at level none still counts.
    EXPECT_EQ(store->workspace()->mailboxes.size(), 3);
    EXPECT_EQ(workspaceRequests().size(), afterSignIn + 1);
    // The loop runs detached and uses the model, so it is told to stop before the fixture takes
    // the model down.
    stop.requestStop();
}

TEST_F(AdminWorkspaceModelTest, ANetworkLossDuringACheckSignsOut)
{
    StopSource stop;
    signIn();
    startTask(model->runAccessChecks(clock, stop.token()));
    // Signing in empties the password, so a new one is typed to give the sign-out something to
    // clear.
    model->setPassword(QStringLiteral("typed again"));
    fake.setDropping(Call::workspace, true);
    QSignalSpy changed(store.get(), &AdminWorkspaceStore::workspaceChanged);
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(changed.wait(20000));
    fake.setDropping(Call::workspace, false);
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::signIn);
    // A check that gets no answer counts as a failed one: the admin is signed out and told why,
    // instead of staying in on an unconfirmed session.
    EXPECT_EQ(store->errorMessage(), AdminWorkspaceStore::verificationFailedSentence);
    EXPECT_TRUE(model->password().isEmpty());
    stop.requestStop();
}

TEST_F(AdminWorkspaceModelTest, BackgroundSignsOutAndClearsPrivateStateOnlyWhenSignedIn)
{
    // Signed out: background keeps what was typed, active sends nothing.
    model->setEmail(test::adminEmail);
    model->setPassword(test::adminPassword);
    // Taken before both phase changes, so one comparison covers background and active together.
    const qsizetype before = fake.server().requestCount();
    model->applyScenePhase(ScenePhase::background);
    model->applyScenePhase(ScenePhase::active);
    EXPECT_EQ(model->password(), test::adminPassword);
    EXPECT_EQ(fake.server().requestCount(), before);

    signIn();
    openSales();
    model->beginCompose(QStringLiteral("reply"));
    model->setDraft(QStringLiteral("Private words"));
    // The token has to be noted while signed in, since the logout is later looked up by it.
    const QString token = fake.issuedTokens().last();
    // Inactive alone leaves the session open; only background ends it.
    model->applyScenePhase(ScenePhase::inactive);
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::workspace);
    model->applyScenePhase(ScenePhase::background);
    // The private state is gone as soon as the call returns, without waiting for the service. The
    // logout request is awaited separately at the end.
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::signIn);
    EXPECT_FALSE(model->composing());
    EXPECT_TRUE(model->draft().isEmpty());
    EXPECT_FALSE(model->selectedMessageID());
    // The address is the one thing typed that survives, spaces and line break included.
    EXPECT_EQ(model->email(), QStringLiteral("  ") + test::adminEmail + QStringLiteral("\n"));
    awaitLogout(token);
}

TEST_F(AdminWorkspaceModelTest, QuittingWaitsBrieflyForTheLogout)
{
    signIn();
    const QString token = fake.issuedTokens().last();
    model->signOutBeforeQuit(std::chrono::seconds(10));
    // The call returns only after the logout has arrived, so awaitLogout is not needed here.
    EXPECT_EQ(fake.logoutCount(token), 1);

    // A service that does not answer holds the exit up only for the limit.
    signIn();
    fake.holdNext(Call::logout);
    // Measured in real time, because nobody advances the fake clock while the call blocks. Five
    // seconds is a loose bound for a limit of 200 ms, so a slow machine does not fail the test.
    const auto started = std::chrono::steady_clock::now();
    model->signOutBeforeQuit(std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The sign-out on this side does not depend on the service having answered.
    EXPECT_EQ(model->screen(), AdminWorkspaceModel::Screen::signIn);
    fake.server().releaseHeld();
}

} // namespace
} // namespace pelmar
