// The admin workspace store over the real client and the TLS fake delegation service:
// the admin's whole path, the guards, failures, and the races of late answers after a
// sign-out or an access check, on held answers with the fake clock.
#include "common/FakeDelegationService.h"
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "stores/delegation/AdminWorkspaceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace pelmar {
namespace {

using test::FakeDelegationService;
using test::FakeHttpResponse;
using Call = FakeDelegationService::Call;

const QString adminEmail = QStringLiteral("admin@example.org");
// Spaces inside and around the password have to reach the service unchanged, because the fake
// compares against this exact text.
const QString adminPassword = QStringLiteral(" pass word ");

// One clock for the whole test process: a detached logout may still be finishing when its
// test ends, and its time limit lives on this clock.
FakeClock &processClock()
{
    // Allocated once and never destroyed, so that no order of destruction at exit can take the
    // clock away from a logout that still refers to it.
    static FakeClock *clock = new FakeClock;
    return *clock;
}

// Sets up one admin with two workspaces and a store talking to the fake. Tests start an operation,
// wait until its request has reached the fake, interfere with a sign-out, an access check or the
// clock, and then release the answer.
class AdminWorkspaceStoreTest : public ::testing::Test
{
protected:
    AdminWorkspaceStoreTest()
    {
        fake.addUser(adminEmail, adminPassword, {QStringLiteral("m-1"), QStringLiteral("m-2")});
        // Northwind's three mailboxes cover the three access levels the tests need. The id
        // "mb/sales" contains a slash, so it cannot stand unescaped as a single path segment, and
        // the tests that load it cover such an id too.
        fake.addWorkspace({QStringLiteral("m-1"), QStringLiteral("owner-1"), QStringLiteral("Northwind"),
                           {{QStringLiteral("mb/sales"), QStringLiteral("sales@northwind.example"), QStringLiteral("manageMail")},
                            {QStringLiteral("mb-support"), QStringLiteral("support@northwind.example"), QStringLiteral("readOnly")},
                            {QStringLiteral("mb-legal"), QStringLiteral("legal@northwind.example"), QStringLiteral("readAndReply")}}});
        fake.addWorkspace({QStringLiteral("m-2"), QStringLiteral("owner-2"), QStringLiteral("Contoso"),
                           {{QStringLiteral("mb-contoso"), QStringLiteral("info@contoso.example"), QStringLiteral("manageMail")}}});
        // The inbox gets five messages, s1 to s5. The fake lists them two at a time, giving the
        // pages s1 and s2, then s3 and s4, then s5 alone.
        QList<QJsonObject> sales;
        sales.append(FakeDelegationService::message(
            QStringLiteral("s1"), QStringLiteral("Quote request"),
            {FakeDelegationService::attachment(QStringLiteral("a1"), QStringLiteral("../quote.pdf"), 9)}));
        for (int i = 2; i <= 5; ++i)
            sales.append(FakeDelegationService::message(QStringLiteral("s%1").arg(i), QStringLiteral("Order %1").arg(i)));
        fake.addMessages(QStringLiteral("mb/sales"), QStringLiteral("inbox"), sales);
        fake.addMessages(QStringLiteral("mb/sales"), QStringLiteral("sent"),
                         {FakeDelegationService::message(QStringLiteral("t1"), QStringLiteral("Re: Quote"))});
        fake.addMessages(QStringLiteral("mb-support"), QStringLiteral("inbox"),
                         {FakeDelegationService::message(QStringLiteral("h1"), QStringLiteral("Help"))});
        // The length is given because the data ends in a zero byte, at which a plain C string
        // would stop: five characters of "%PDF-" and three binary bytes make 8.
        fake.addAttachment(QStringLiteral("s1"), QStringLiteral("a1"), QByteArray("%PDF-\xff\xfe\x00", 8));
        store = makeStore();
    }

    // Each store gets its own service object, while the fake and the clock are shared. A test can
    // therefore replace a store and still find the earlier one's sessions at the fake.
    std::unique_ptr<AdminWorkspaceStore> makeStore()
    {
        return std::make_unique<AdminWorkspaceStore>(
            AdminMailService(fake.baseUrl(), AdminMailService::Transport{&clock, fake.tls()}));
    }

    void signIn(const QString &membership = QStringLiteral("m-1"))
    {
        test::waitFor(store->signIn(adminEmail, adminPassword, membership));
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // store's message is printed because it usually tells why no workspace arrived.
        ASSERT_TRUE(store->workspace().has_value()) << store->errorMessage().value_or(QString()).toStdString();
    }

    // Runs the event loop until one more request has reached the fake.
    void awaitNextRequest(qsizetype before)
    {
        // The caller must read the count before it starts the operation, otherwise a request that
        // has already arrived would be counted as old. Passing a count one higher waits for the
        // second request of a sign-in.
        ASSERT_TRUE(fake.server().waitForRequests(before + 1));
    }
    qsizetype requestCount() { return fake.server().requestCount(); }

    // Waits for the detached logout of `token` to reach the fake.
    void awaitLogout(const QString &token)
    {
        // The next request to arrive may be a different one, so the logout count is checked again
        // after each wait. Fifty rounds of at most 200 milliseconds limit the whole wait to about
        // ten seconds.
        for (int i = 0; i < 50 && fake.logoutCount(token) == 0; ++i)
            fake.server().waitForRequests(requestCount() + 1, std::chrono::milliseconds(200));
        // Exactly one is required, so a session ended twice fails just as one that was never
        // ended.
        EXPECT_EQ(fake.logoutCount(token), 1) << token.toStdString();
    }

    QStringList ids() const
    {
        QStringList result;
        for (const AdminMessage &message : store->messages())
            result.append(message.id);
        return result;
    }

    FakeClock &clock = processClock();
    FakeDelegationService fake;
    // Declared last and therefore destroyed first, while the fake and the clock it uses still
    // exist.
    std::unique_ptr<AdminWorkspaceStore> store;
};

TEST_F(AdminWorkspaceStoreTest, AnAdminSignsInListsPagesReadsDownloadsActsAndSignsOut)
{
    // The choice of workspaces is fetched from the service with email and password, before any
    // session exists. The id chosen here is what signIn() then takes.
    const QList<AdminWorkspaceChoice> choices = test::waitFor(store->service().workspaces(adminEmail, adminPassword));
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[1].ownerName, QStringLiteral("Contoso"));

    test::waitFor(store->signIn(adminEmail, adminPassword, choices[0].id));
    ASSERT_TRUE(store->workspace());
    EXPECT_EQ(store->workspace()->ownerName, QStringLiteral("Northwind"));
    EXPECT_FALSE(store->busy());
    EXPECT_FALSE(store->errorMessage());
    // Remembered while the session is open, because the logout awaited at the end is looked up by
    // this token.
    const QString token = fake.issuedTokens().last();

    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    // The first page holds two of the five messages, and its token pageToken(2) points to what
    // follows them.
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    EXPECT_EQ(store->nextPageToken(), FakeDelegationService::pageToken(2));
    EXPECT_EQ(store->mailbox()->email, QStringLiteral("sales@northwind.example"));
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    EXPECT_EQ(fake.server().requests().last().queryValue(QStringLiteral("pageToken")), FakeDelegationService::pageToken(2));
    // The third page brings only s5 and no further token, so the list is complete and
    // nextPageToken() becomes empty.
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s4"),
                                  QStringLiteral("s5")}));
    EXPECT_FALSE(store->nextPageToken());

    const AdminMessage &first = store->messages().first();
    EXPECT_EQ(first.text, QStringLiteral("Body of Quote request"));
    ASSERT_EQ(first.attachments.size(), 1);
    // The service sent the name "../quote.pdf". The directory part is gone, so a name used for
    // saving cannot lead out of the chosen folder.
    EXPECT_EQ(first.attachments[0].name, QStringLiteral("quote.pdf"));
    EXPECT_EQ(test::waitFor(store->attachment(first.id, first.attachments[0].id)), QByteArray("%PDF-\xff\xfe\x00", 8));

    const QUuid requestID = QUuid::createUuid();
    EXPECT_TRUE(test::waitFor(store->act(QStringLiteral("reply"), QStringLiteral("s1"), QStringLiteral("On it."),
                                         QStringLiteral("customer@example.net"), QStringLiteral("Re: Quote request"), requestID)));
    // A successful action empties the list, since the messages shown may no longer match the
    // mailbox. Whoever wants to see it again has to load it.
    EXPECT_TRUE(store->messages().isEmpty());
    ASSERT_EQ(fake.performedActions().size(), 1);
    const QJsonObject body = fake.performedActions()[0].body;
    // On the wire the id is written in upper case and without braces, whereas QUuid itself writes
    // lower case.
    EXPECT_EQ(body.value(QStringLiteral("requestID")).toString(), requestID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(body.value(QStringLiteral("action")).toString(), QStringLiteral("reply"));
    EXPECT_EQ(body.value(QStringLiteral("messageID")).toString(), QStringLiteral("s1"));
    EXPECT_TRUE(test::waitFor(store->act(QStringLiteral("compose"), std::nullopt, QStringLiteral("Hello"),
                                         QStringLiteral("x@example.net"), QStringLiteral("Hi"), QUuid::createUuid())));
    // Without a message to refer to, the field is left out of the body altogether instead of being
    // sent empty.
    EXPECT_FALSE(fake.performedActions()[1].body.contains(QStringLiteral("messageID")));

    // Setting the folder takes effect with the load that follows, which now lists the one sent
    // message, t1.
    store->setFolder(QStringLiteral("sent"));
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    EXPECT_EQ(ids(), QStringList{QStringLiteral("t1")});

    store->signOut();
    // signOut() is not a task: the local state is cleared by the time it returns, while the logout
    // at the service goes on separately and has to be awaited below.
    EXPECT_FALSE(store->workspace());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->selectedMailboxID());
    // The chosen folder is the one setting here that survives a sign-out.
    EXPECT_EQ(store->folder(), QStringLiteral("sent"));
    awaitLogout(token);
    EXPECT_TRUE(fake.openSessions().isEmpty());
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(AdminWorkspaceStoreTest, GuardedOperationsWithoutASessionOrMailboxSendNothing)
{
    test::waitFor(store->verifyAccess());
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    EXPECT_FALSE(test::waitFor(store->act(QStringLiteral("trash"), QStringLiteral("s1"), {}, {}, {}, QUuid::createUuid())));
    EXPECT_FALSE(test::waitFor(store->attachment(QStringLiteral("s1"), QStringLiteral("a1"))));
    store->signOut();
    EXPECT_EQ(requestCount(), 0);

    signIn();
    const qsizetype afterSignIn = requestCount();
    // The id does not belong to the workspace, so the load ends before it selects anything or
    // sends a request. With no mailbox selected, the action and the attachment after it are
    // refused too.
    test::waitFor(store->load(QStringLiteral("not-delegated"), false));
    EXPECT_FALSE(store->busy());
    EXPECT_FALSE(store->selectedMailboxID());
    EXPECT_FALSE(test::waitFor(store->act(QStringLiteral("trash"), QStringLiteral("s1"), {}, {}, {}, QUuid::createUuid())));
    EXPECT_FALSE(test::waitFor(store->attachment(QStringLiteral("s1"), QStringLiteral("a1"))));
    EXPECT_EQ(requestCount(), afterSignIn);
    EXPECT_FALSE(store->errorMessage());

    // Busy: a second guarded call while a load is held returns at once.
    fake.holdNext(Call::listing);
    QCoro::Task<void> loading = store->load(QStringLiteral("mb/sales"), false);
    // The load must be at the server before the next calls, so that they really meet a busy store.
    awaitNextRequest(afterSignIn);
    EXPECT_TRUE(store->busy());
    test::waitFor(store->load(QStringLiteral("mb-support"), false));
    EXPECT_FALSE(test::waitFor(store->act(QStringLiteral("trash"), QStringLiteral("s1"), {}, {}, {}, QUuid::createUuid())));
    // The refused load must not have moved the selection to mb-support, or the page still on its
    // way would appear under the wrong mailbox.
    EXPECT_EQ(store->selectedMailboxID(), QStringLiteral("mb/sales"));
    fake.server().releaseHeld();
    test::waitFor(std::move(loading));
    EXPECT_FALSE(store->busy());
    // One request more than after the sign-in: the held listing. The two calls made meanwhile
    // added none.
    EXPECT_EQ(requestCount(), afterSignIn + 1);

    // Signing out twice ends the session once.
    const QString token = fake.issuedTokens().last();
    store->signOut();
    store->signOut();
    awaitLogout(token);
    EXPECT_EQ(fake.totalLogouts(), 1);
}

TEST_F(AdminWorkspaceStoreTest, ASignInWhileSignedInEndsTheEarlierSessionAndClearsTheList)
{
    signIn();
    // The token has to be read before the second sign-in, after which last() refers to the new
    // session.
    const QString firstToken = fake.issuedTokens().last();
    store->setFolder(QStringLiteral("sent"));
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    ASSERT_FALSE(store->messages().isEmpty());

    signIn(QStringLiteral("m-2"));
    EXPECT_EQ(store->workspace()->ownerName, QStringLiteral("Contoso"));
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->selectedMailboxID());
    EXPECT_FALSE(store->nextPageToken());
    // The folder is kept across the change of workspace, although list, selection and page token
    // are dropped.
    EXPECT_EQ(store->folder(), QStringLiteral("sent"));
    awaitLogout(firstToken);
    // Comparing the whole set shows two things at once: the earlier session is closed and the new
    // one was not closed along with it.
    EXPECT_EQ(fake.openSessions(), QSet<QString>{fake.issuedTokens().last()});
}

TEST_F(AdminWorkspaceStoreTest, ASessionWhoseWorkspaceFailsIsEndedAtTheService)
{
    // The login succeeds and only the workspace request after it fails. At that point a session is
    // open at the service that the store will not use, so it has to be ended.
    fake.answerNext(Call::workspace, FakeHttpResponse::json(500, R"({"message":"Workspace unavailable."})"));
    test::waitFor(store->signIn(adminEmail, adminPassword, QStringLiteral("m-1")));
    EXPECT_FALSE(store->workspace());
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Workspace unavailable."));
    awaitLogout(fake.issuedTokens().last());
    EXPECT_TRUE(fake.openSessions().isEmpty());

    test::waitFor(store->signIn(adminEmail, QStringLiteral("wrong"), QStringLiteral("m-1")));
    // This attempt fails at the login itself, and its sentence replaces the one left by the
    // workspace failure.
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The email or password is incorrect."));
    EXPECT_FALSE(store->workspace());
    EXPECT_FALSE(store->busy());
}

TEST_F(AdminWorkspaceStoreTest, TheLevelIsEnforcedAndAForbiddenActionSignsOut)
{
    signIn();
    const QString token = fake.issuedTokens().last();
    test::waitFor(store->load(QStringLiteral("mb-support"), false));
    // mb-support is delegated as readOnly, which does not cover archiving. The refusal ends the
    // whole session and not just this action, and the fake records nothing as performed.
    EXPECT_FALSE(test::waitFor(store->act(QStringLiteral("archive"), QStringLiteral("h1"), {}, {}, {}, QUuid::createUuid())));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Your access level does not allow this action."));
    EXPECT_FALSE(store->workspace());
    EXPECT_FALSE(store->busy());
    EXPECT_TRUE(fake.performedActions().isEmpty());
    awaitLogout(token);
}

TEST_F(AdminWorkspaceStoreTest, ARetriedActionReusesItsRequestIDAndRunsOnce)
{
    signIn();
    test::waitFor(store->load(QStringLiteral("mb-legal"), false));
    // Created once, outside both calls. The shared id is what lets the service recognise the
    // second attempt as the same action.
    const QUuid requestID = QUuid::createUuid();
    // The service performs the reply but the answer never arrives.
    fake.setDropping(Call::action, true);
    EXPECT_FALSE(test::waitFor(store->act(QStringLiteral("reply"), std::nullopt, QStringLiteral("Text"),
                                          QStringLiteral("a@b.example"), QStringLiteral("Re"), requestID)));
    // Dropping stays on until it is switched off, so this has to come before the retry.
    fake.setDropping(Call::action, false);
    EXPECT_TRUE(store->errorMessage().has_value());
    // A lost answer does not say that access has ended, so the session stays open and the retry
    // can use it.
    EXPECT_TRUE(store->workspace().has_value());
    EXPECT_TRUE(test::waitFor(store->act(QStringLiteral("reply"), std::nullopt, QStringLiteral("Text"),
                                         QStringLiteral("a@b.example"), QStringLiteral("Re"), requestID)));
    EXPECT_FALSE(store->errorMessage());
    // The one action recorded is from the first attempt. The retry was answered as a success
    // without a second reply being sent.
    EXPECT_EQ(fake.performedActions().size(), 1);
}

TEST_F(AdminWorkspaceStoreTest, ARevokedSessionSignsOutWithTheServicesSentence)
{
    signIn();
    const QString token = fake.issuedTokens().last();
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    fake.revoke(token);
    // The first page loaded normally, so this failure comes from the revocation alone. It removes
    // the messages already shown as well as the workspace.
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Your admin session has ended."));
    EXPECT_FALSE(store->workspace());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->busy());
    // The store still sends its logout for a session that the service has already revoked.
    awaitLogout(token);
}

TEST_F(AdminWorkspaceStoreTest, PagingAppendsOnlyUnseenMessagesAndAFailedNextPageKeepsTheList)
{
    signIn();
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    // Saved so that it can be compared after the failure: a failed next page must leave the same
    // token, so that asking again fetches the same page.
    const std::optional<QString> token = store->nextPageToken();

    // The body is not JSON and contains no sentence to show, so the store's message is the general
    // one with the status in brackets.
    fake.answerNext(Call::listing, FakeHttpResponse::json(503, "down"));
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Admin service unavailable (503)."));
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    EXPECT_EQ(store->nextPageToken(), token);
    EXPECT_TRUE(store->workspace());

    // A page repeating a listed message adds only the new one; no token ends the listing.
    fake.answerNext(Call::listing,
                    FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("messages"),
                                                                           QJsonArray{FakeDelegationService::message(QStringLiteral("s2"), QStringLiteral("changed")),
                                                                                      FakeDelegationService::message(QStringLiteral("s9"), QStringLiteral("New"))}}})
                                                    .toJson()));
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s9")}));
    // The repeated s2 came with the subject "changed", but the copy already listed stays. Messages
    // are matched by id alone, and only s9 is appended.
    EXPECT_EQ(store->messages()[1].subject, QStringLiteral("Order 2"));
    EXPECT_FALSE(store->nextPageToken());

    // Without a token "more" lists the first page again and appends nothing seen.
    test::waitFor(store->load(QStringLiteral("mb/sales"), true));
    // With no page token left, the request carries none and the fake answers with s1 and s2. Both
    // are already listed, so the count stays at three.
    EXPECT_FALSE(fake.server().requests().last().queryValue(QStringLiteral("pageToken")));
    EXPECT_EQ(ids().size(), 3);

    // A failed first page empties the list.
    fake.answerNext(Call::listing, FakeHttpResponse::json(500, "{}"));
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    // Unlike a failed next page, a failed first page leaves nothing behind, so old messages cannot
    // be taken for the result of the new load.
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Admin service unavailable (500)."));
}

TEST_F(AdminWorkspaceStoreTest, AnAttachmentLeavesAnEarlierErrorShownAndAFailedOneReportsItsOwn)
{
    signIn();
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    // Set by hand to show that fetching an attachment does not clear messages the way a load does.
    store->setErrorMessage(QStringLiteral("Earlier problem."));
    EXPECT_TRUE(test::waitFor(store->attachment(QStringLiteral("s1"), QStringLiteral("a1"))).has_value());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Earlier problem."));

    // The size field is one above 10,000,000 while the data is only a few characters, so the
    // refusal rests on the size the service states.
    fake.answerNext(Call::attachment, FakeHttpResponse::json(200, R"({"data":"AQI","size":10000001})"));
    EXPECT_FALSE(test::waitFor(store->attachment(QStringLiteral("s1"), QStringLiteral("a1"))));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Attachment exceeds 10 MB."));
    EXPECT_TRUE(store->workspace());
    EXPECT_FALSE(store->busy());
}

TEST_F(AdminWorkspaceStoreTest, AccessChecksReplaceTheWorkspaceAndSignOutOnAnyFailure)
{
    signIn();
    test::waitFor(store->load(QStringLiteral("mb-support"), false));
    // mb-legal is not the mailbox on display. The check therefore reduces the workspace from three
    // mailboxes to two and leaves the selection and its list alone.
    fake.withdrawMailbox(QStringLiteral("m-1"), QStringLiteral("mb-legal"));
    test::waitFor(store->verifyAccess());
    EXPECT_EQ(store->workspace()->mailboxes.size(), 2);
    EXPECT_EQ(store->selectedMailboxID(), QStringLiteral("mb-support"));
    EXPECT_EQ(ids(), QStringList{QStringLiteral("h1")});

    // Now the selected mailbox itself is withdrawn. The session goes on with the one that remains,
    // but selection, messages and page token must go, without a message.
    fake.withdrawMailbox(QStringLiteral("m-1"), QStringLiteral("mb-support"));
    test::waitFor(store->verifyAccess());
    EXPECT_EQ(store->workspace()->mailboxes.size(), 1);
    EXPECT_FALSE(store->selectedMailboxID());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->nextPageToken());
    EXPECT_FALSE(store->errorMessage());

    const QString token = fake.issuedTokens().last();
    // The check gets no answer at all. A load would survive that, but access that cannot be
    // confirmed counts as lost, so the store signs out.
    fake.setDropping(Call::workspace, true);
    test::waitFor(store->verifyAccess());
    fake.setDropping(Call::workspace, false);
    EXPECT_FALSE(store->workspace());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Admin access could not be verified. Sign in again."));
    awaitLogout(token);
}

TEST_F(AdminWorkspaceStoreTest, ASignOutDuringALoadDropsThePage)
{
    signIn();
    fake.holdNext(Call::listing);
    const qsizetype before = requestCount();
    QCoro::Task<void> loading = store->load(QStringLiteral("mb/sales"), false);
    awaitNextRequest(before);
    // Signs out while the listing is at the server. The page released next belongs to a session
    // that has ended and must neither fill the list nor restore the selection.
    store->signOut();
    fake.server().releaseHeld();
    test::waitFor(std::move(loading));
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->busy());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->selectedMailboxID());
    EXPECT_FALSE(store->nextPageToken());
}

TEST_F(AdminWorkspaceStoreTest, ASignOutDuringASignInEndsTheSessionItOpened)
{
    // The sign-in consists of two requests, and the sign-out is tried during each. In the first
    // round no token is known yet, and in the second the session is already open.
    for (const Call held : {Call::login, Call::workspace}) {
        SCOPED_TRACE(int(held));
        fake.holdNext(held);
        const qsizetype before = requestCount();
        QCoro::Task<void> signingIn = store->signIn(adminEmail, adminPassword, QStringLiteral("m-1"));
        // With the login held, one request is enough. With the workspace held, the login goes
        // through first, so the wait has to cover two requests.
        awaitNextRequest(before + (held == Call::login ? 0 : 1));
        store->signOut();
        // The store is free again straight after the sign-out, although the abandoned sign-in is
        // still waiting for its answer.
        EXPECT_FALSE(store->busy());
        fake.server().releaseHeld();
        test::waitFor(std::move(signingIn));
        EXPECT_FALSE(store->workspace());
        EXPECT_FALSE(store->busy());
        EXPECT_FALSE(store->errorMessage());
        // The sign-in itself has to end the session here, since the sign-out may have run before
        // the token had arrived.
        awaitLogout(fake.issuedTokens().last());
        EXPECT_TRUE(fake.openSessions().isEmpty());
        // Nothing of that session stayed behind: the next operations find no session.
        test::waitFor(store->load(QStringLiteral("mb/sales"), false));
        EXPECT_FALSE(store->selectedMailboxID());
    }
}

TEST_F(AdminWorkspaceStoreTest, AnAccessCheckDuringALoadKeepsAWithdrawnMailboxsPageOut)
{
    signIn();
    fake.holdNext(Call::listing);
    qsizetype before = requestCount();
    QCoro::Task<void> loading = store->load(QStringLiteral("mb/sales"), false);
    awaitNextRequest(before);
    fake.withdrawMailbox(QStringLiteral("m-1"), QStringLiteral("mb/sales"));
    // The check runs although a load is in progress, so it is not held back by busy(). Only the
    // listing is held, and the workspace request is answered at once.
    test::waitFor(store->verifyAccess());
    EXPECT_FALSE(store->selectedMailboxID());
    fake.server().releaseHeld();
    test::waitFor(std::move(loading));
    // The page arrives after its mailbox has left the workspace. Busy is still cleared and the
    // session stays, but neither the messages nor the page token may be taken over.
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->nextPageToken());
    EXPECT_FALSE(store->busy());
    EXPECT_TRUE(store->workspace());

    // A check that keeps the mailbox leaves the page to land.
    fake.holdNext(Call::listing);
    before = requestCount();
    loading = store->load(QStringLiteral("mb-support"), false);
    awaitNextRequest(before);
    test::waitFor(store->verifyAccess());
    fake.server().releaseHeld();
    test::waitFor(std::move(loading));
    // mb-support was still in the renewed workspace, so the same sequence now ends with its page
    // in the list.
    EXPECT_EQ(ids(), QStringList{QStringLiteral("h1")});
}

TEST_F(AdminWorkspaceStoreTest, ARequestThatOutlivesFortyFiveSecondsFailsWithoutSigningOut)
{
    signIn();
    fake.holdNext(Call::listing);
    const qsizetype before = requestCount();
    QCoro::Task<void> loading = store->load(QStringLiteral("mb/sales"), false);
    // The request has to be under way before the clock moves. A time limit that started only after
    // the advance would not run out, because this clock does not move by itself.
    awaitNextRequest(before);
    // Moves the fake clock by exactly the limit, so the test does not have to wait in real time.
    clock.advance(std::chrono::seconds(45));
    test::waitFor(std::move(loading));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The request timed out."));
    EXPECT_TRUE(store->workspace());
    EXPECT_FALSE(store->busy());
    fake.server().releaseHeld();
}

TEST_F(AdminWorkspaceStoreTest, NoAnswerReachesAStoreThatIsGone)
{
    signIn();
    fake.holdNext(Call::listing);
    qsizetype before = requestCount();
    QCoro::Task<void> loading = store->load(QStringLiteral("mb/sales"), false);
    awaitNextRequest(before);
    // The load is suspended at this point. Its coroutine has to finish once the answer arrives,
    // without using the store it was called on.
    store.reset();
    fake.server().releaseHeld();
    test::waitFor(std::move(loading));

    // A sign-in whose store went away meanwhile ends the session it opened.
    store = makeStore();
    fake.holdNext(Call::workspace);
    before = requestCount();
    QCoro::Task<void> signingIn = store->signIn(adminEmail, adminPassword, QStringLiteral("m-2"));
    // One is added because the login is answered first and it is the second request, for the
    // workspace, that is held.
    awaitNextRequest(before + 1);
    store.reset();
    fake.server().releaseHeld();
    test::waitFor(std::move(signingIn));
    // The logout must not depend on the store still existing, otherwise the session would stay
    // open at the service with nobody left to end it.
    awaitLogout(fake.issuedTokens().last());
}

TEST_F(AdminWorkspaceStoreTest, PublishedChangesAreSignalled)
{
    QSignalSpy workspace(store.get(), &AdminWorkspaceStore::workspaceChanged);
    QSignalSpy busy(store.get(), &AdminWorkspaceStore::busyChanged);
    QSignalSpy messages(store.get(), &AdminWorkspaceStore::messagesChanged);
    signIn();
    EXPECT_EQ(workspace.count(), 1);
    // One change to busy at the start and one back at the end; the two requests inside the sign-in
    // cause none of their own.
    EXPECT_EQ(busy.count(), 2);
    test::waitFor(store->load(QStringLiteral("mb/sales"), false));
    // The single signal is for the page. Neither the sign-in nor the start of the load reports a
    // change, because the list was already empty.
    EXPECT_EQ(messages.count(), 1);
    store->signOut();
    EXPECT_EQ(workspace.count(), 2);
    EXPECT_EQ(messages.count(), 2);
}

} // namespace
} // namespace pelmar
