// Tests of user labels: the exact Gmail requests of create, apply, move and remove against
// a fake Gmail server, a refusal leaving every list as it was, the offered names, deletion.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include "common/FakeGmailServer.h"
#include "platform/SystemClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

using namespace pelmar;
using namespace pelmar::test;

namespace {

const QString G = QStringLiteral("g@example.com");
const QString I = QStringLiteral("imap:i@example.com");

GmailLabel label(const QString &id, const QString &name, const QString &type = QStringLiteral("user"))
{
    GmailLabel l;
    l.id = id;
    l.name = name;
    l.type = type;
    return l;
}

class UserLabelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        // What the label refresh at the end of each pass reads back.
        server.setLabels({gmailwire::LabelResponse{QStringLiteral("L1"), QStringLiteral("Receipts"),
                                                   QStringLiteral("user"), std::nullopt, std::nullopt},
                          gmailwire::LabelResponse{QStringLiteral("L2"), QStringLiteral("work"),
                                                   QStringLiteral("user"), std::nullopt, std::nullopt}});
        MailStoreServices s = harness.services();
        s.gmailOptions.baseUrl = server.baseUrl();
        s.gmailOptions.pacer = &pacer;
        s.imap = &provider;
        store = harness.start(false, s);
        store->setAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap)});
        store->setLabelsByAccount({{G, {label(QStringLiteral("L2"), QStringLiteral("work")),
                                        label(QStringLiteral("L1"), QStringLiteral("Receipts")),
                                        label(QStringLiteral("INBOX"), QStringLiteral("INBOX"), QStringLiteral("system"))}},
                                   {I, {label(QStringLiteral("F1"), QStringLiteral("Receipts"))}}});
    }

    void select(const QString &accountID, const QStringList &ids, MailboxKind mailbox = MailboxKind::inbox)
    {
        store->setSelectedAccountID(accountID);
        store->setSelectedMailbox(mailbox);
        store->setSelectedMessageID(MessageKey{accountID, ids.first()});
        store->setSelectedMessageIDs(keysOf(accountID, QSet<QString>(ids.cbegin(), ids.cend())));
    }

    QStringList writes() const
    {
        QStringList lines;
        for (const FakeGmailServer::Request &r : server.requests()) {
            if (r.http.method == "GET")
                continue;
            lines.append(QString::fromLatin1(r.http.method) + QLatin1Char(' ') + r.apiPath + QLatin1Char(' ')
                         + QString::fromUtf8(QJsonDocument::fromJson(r.http.body).toJson(QJsonDocument::Compact)));
        }
        return lines;
    }

    StoreHarness harness;
    FakeGmailServer server;
    GmailRequestPacer pacer{SystemClock::shared()};
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;
};

TEST_F(UserLabelsTest, NamesOfferedAreThoseOfEveryAccountInTheSelectionInNameOrder)
{
    MailMessage g1 = sampleMessage(G, QStringLiteral("g1"), 7.9e8);
    g1.labelIDs = {QStringLiteral("L1"), QStringLiteral("L2")};
    MailMessage i1 = sampleMessage(I, QStringLiteral("i1"), 7.9e8);
    i1.labelIDs = {QStringLiteral("F1")};
    store->setIsUnifiedInboxSelected(true);
    store->setMessagesByAccount({{G, {g1}}, {I, {i1}}});
    store->setSelectedMailbox(MailboxKind::inbox);
    store->setSelectedMessageID(MessageKey::of(g1));
    store->setSelectedMessageIDs({MessageKey::of(g1)});
    EXPECT_EQ(store->availableUserLabelNames(), (QStringList{QStringLiteral("Receipts"), QStringLiteral("work")}));
    EXPECT_EQ(store->selectedAppliedUserLabelNames(), (QStringList{QStringLiteral("Receipts"), QStringLiteral("work")}));
    store->setSelectedMessageIDs({MessageKey::of(g1), MessageKey::of(i1)});
    EXPECT_EQ(store->availableUserLabelNames(), QStringList{QStringLiteral("Receipts")});
    EXPECT_EQ(store->selectedAppliedUserLabelNames(), QStringList{QStringLiteral("Receipts")});
    EXPECT_EQ(store->userLabels(G).size(), 2);
    EXPECT_EQ(store->userLabels(G).first().name, QStringLiteral("Receipts"));
}

TEST_F(UserLabelsTest, ApplyAndRemoveSendGmailsExactRequestsAndPatchEveryList)
{
    const MailMessage g1 = sampleMessage(G, QStringLiteral("g1"), 7.9e8);
    store->setMessagesByAccount({{G, {g1}}});
    store->setSentMessagesByAccount({{G, {g1}}});
    store->setConversationMessages({g1});
    select(G, {QStringLiteral("g1")});

    pelmar::test::waitFor(store->performLabelAction(QStringLiteral("Receipts"), false));
    EXPECT_EQ(store->messagesByAccount().value(G).first().labelIDs, QStringList{QStringLiteral("L1")});
    EXPECT_EQ(store->sentMessagesByAccount().value(G).first().labelIDs, QStringList{QStringLiteral("L1")});
    EXPECT_EQ(store->conversationMessages().first().labelIDs, QStringList{QStringLiteral("L1")});
    EXPECT_FALSE(store->isLoading());

    pelmar::test::waitFor(store->removeLabel(QStringLiteral("Receipts")));
    EXPECT_TRUE(store->messagesByAccount().value(G).first().labelIDs.isEmpty());

    EXPECT_EQ(writes(), (QStringList{QStringLiteral(R"(POST messages/g1/modify {"addLabelIds":["L1"],"removeLabelIds":[]})"),
                                     QStringLiteral(R"(POST messages/g1/modify {"addLabelIds":[],"removeLabelIds":["L1"]})")}));
}

TEST_F(UserLabelsTest, ARefusedChangeLeavesEveryListAsItWasAndShowsTheProvidersSentence)
{
    const MailMessage i1 = sampleMessage(I, QStringLiteral("i1"), 7.9e8);
    const MailMessage i2 = sampleMessage(I, QStringLiteral("i2"), 7.9e8);
    store->setMessagesByAccount({{I, {i1, i2}}});
    select(I, {QStringLiteral("i1"), QStringLiteral("i2")});
    provider.failing.insert(QStringLiteral("moveToLabel F1 i1"));

    pelmar::test::waitFor(store->performLabelAction(QStringLiteral("Receipts"), true));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The server refused moveToLabel F1 i1."));
    // i1 stays in the inbox untouched; i2 moved out.
    ASSERT_EQ(store->messagesByAccount().value(I).size(), 1);
    EXPECT_EQ(store->messagesByAccount().value(I).first(), i1);
    EXPECT_FALSE(store->isLoading());
}

// A label list fetched before a create, rename or delete answers after it: the edit stands.
TEST_F(UserLabelsTest, AListFetchedBeforeALabelEditDoesNotUndoIt)
{
    select(G, {QStringLiteral("x")});
    server.setWriteHandler([](const FakeGmailServer::Request &request) {
        if (request.apiPath.startsWith(QStringLiteral("labels")) && request.http.method == "POST")
            return FakeHttpResponse::json(200, R"({"id":"L9","name":"Alpha","type":"user"})");
        return FakeHttpResponse::json(200, "{}");
    });
    server.holdMatching(QStringLiteral("labels"));
    auto fetching = MailStoreTestPeer::refreshLabels(*store, G);
    {
        QSignalSpy received(&server.http(), &FakeHttpServer::requestReceived);
        while (server.heldCount() == 0)
            ASSERT_TRUE(received.wait(20000));
    }
    server.stopHolding();
    ASSERT_TRUE(pelmar::test::waitFor(store->createUserLabel(QStringLiteral("Alpha"))));
    server.release();
    pelmar::test::waitFor(std::move(fetching));
    const QList<GmailLabel> labels = store->userLabels(G);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const GmailLabel &l) { return l.id == QStringLiteral("L9"); }));

    // With no edit in between, a fetched list replaces what is shown.
    pelmar::test::waitFor(MailStoreTestPeer::refreshLabels(*store, G));
    const QList<GmailLabel> refreshed = store->userLabels(G);
    EXPECT_FALSE(std::any_of(refreshed.begin(), refreshed.end(), [](const GmailLabel &l) { return l.id == QStringLiteral("L9"); }));
}

TEST_F(UserLabelsTest, CreateTrimsTheNameAndDeleteDropsTheOpenLabelsList)
{
    select(G, {QStringLiteral("x")});
    EXPECT_FALSE(pelmar::test::waitFor(store->createUserLabel(QStringLiteral("  "))));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Enter a name for the Gmail label."));

    server.setWriteHandler([](const FakeGmailServer::Request &request) {
        if (request.apiPath.startsWith(QStringLiteral("labels")) && request.http.method == "POST")
            return FakeHttpResponse::json(200, R"({"id":"L9","name":"Alpha","type":"user"})");
        return FakeHttpResponse::json(200, "{}");
    });
    ASSERT_TRUE(pelmar::test::waitFor(store->createUserLabel(QStringLiteral("  Alpha \n"))));
    EXPECT_EQ(store->userLabels(G).first().id, QStringLiteral("L9"));

    const QString key = G + QStringLiteral("|label:L1");
    store->setMessagesByMailboxKey({{key, {sampleMessage(G, QStringLiteral("g1"), 7.9e8)}}});
    store->setSelectedUserLabelID(QStringLiteral("L1"));
    ASSERT_TRUE(pelmar::test::waitFor(store->deleteUserLabel(label(QStringLiteral("L1"), QStringLiteral("Receipts")))));
    EXPECT_FALSE(store->messagesByMailboxKey().contains(key));
    EXPECT_FALSE(store->selectedUserLabelID());
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::inbox);
    const QStringList sent = writes();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent.first().startsWith(QStringLiteral("POST labels {")));
    EXPECT_TRUE(sent.first().contains(QStringLiteral("\"name\":\"Alpha\"")));
    EXPECT_EQ(sent.last(), QStringLiteral("DELETE labels/L1 "));

    MailAccount demo = sampleAccount(QStringLiteral("demo@pelmar.app"));
    demo.isDemo = true;
    store->setAccounts({demo});
    store->setSelectedAccountID(demo.id);
    store->setErrorMessage(std::nullopt);
    EXPECT_FALSE(pelmar::test::waitFor(store->createUserLabel(QStringLiteral("Nope"))));
    EXPECT_FALSE(store->errorMessage());
}

} // namespace
