// Tests of the token store and the item writer against the in-memory secret store.
// Every branch of the writer's update / add / update-again rule, and the store's status mapping.
#include "services/keychain/KeychainError.h"
#include "services/keychain/KeychainItemWriter.h"
#include "services/keychain/KeychainTokenStore.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace pelmar;
using Op = InMemorySecretStore::Operation;

namespace {

// Spelled out here instead of taken from the store, so a changed service name, under which saved
// items would no longer be found, fails a test.
const QString tokenService = QStringLiteral("com.example.Pelmar.oauth");

// Reduces the recorded calls to their kinds, in order, so a test can compare the exact sequence
// the writer made.
std::vector<Op> operations(const InMemorySecretStore &store)
{
    std::vector<Op> ops;
    for (const auto &call : store.calls())
        ops.push_back(call.operation);
    return ops;
}

// The status a writer call ended with: 0 on success, the KeychainError's status otherwise.
int saveStatus(InMemorySecretStore &store, const QByteArray &data)
{
    // waitFor runs the task to its end and lets its exception through. Anything but a
    // KeychainError escapes from here and fails the test.
    try {
        test::waitFor(KeychainItemWriter::save(data, KeychainItemQuery{"svc", "acct"}, store));
        return 0;
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unexpectedStatus);
        return error.status();
    }
}

// The quarter second has an exact binary form, so the tests can compare the date with == after its
// way through JSON.
OAuthToken sampleToken()
{
    return OAuthToken{"access-1", QStringLiteral("refresh-1"), Date::fromSecondsSinceReferenceDate(7.5e8 + 0.25),
                      "scope-a scope-b"};
}

} // namespace

// The table spells out the rule: update first, add when the item is missing, update once more when
// the add meets a duplicate, and throw any other status at once. Each case checks the status, the
// sequence of calls and the item left behind, as a right status alone could hide a needless call
// or a lost item.
TEST(KeychainItemWriter, EveryBranchOfTheWriteRule)
{
    struct Case {
        const char *name;
        std::function<void(InMemorySecretStore &)> arrange;
        std::vector<Op> expectedCalls;
        int expectedStatus;
        // An empty optional means that no item may exist afterwards.
        std::optional<QByteArray> expectedItem;
    };
    const Case cases[] = {
        {"missing item is added", [](auto &) {}, {Op::update, Op::add}, 0, QByteArray("new")},
        {"existing item is updated, nothing added", [](auto &s) { s.setItem("svc", "acct", "old"); }, {Op::update},
         0, QByteArray("new")},
        {"refused update is thrown at once",
         [](auto &s) {
             s.setItem("svc", "acct", "old");
             // The failure applies to the next update only; the old item has to survive it.
             s.failNext(Op::update, SecretStatus::interactionNotAllowed);
         },
         {Op::update}, SecretStatus::interactionNotAllowed, QByteArray("old")},
        {"unavailable store on update", [](auto &s) { s.failNext(Op::update, SecretStatus::notAvailable); },
         {Op::update}, SecretStatus::notAvailable, std::nullopt},
        {"refused add", [](auto &s) { s.failNext(Op::add, SecretStatus::authFailed); }, {Op::update, Op::add},
         SecretStatus::authFailed, std::nullopt},
        {"duplicate on add leads to one more update", [](auto &s) { s.loseNextAddRace("other writer"); },
         {Op::update, Op::add, Op::update}, 0, QByteArray("new")},
        {"second update missing again is thrown",
         [](auto &s) {
             // Failures for the same operation queue up. The first sends the writer on to the add,
             // which finds the other writer's item, and the second meets the repeated update. The
             // writer must then stop instead of adding again.
             s.failNext(Op::update, SecretStatus::itemNotFound);
             s.failNext(Op::update, SecretStatus::itemNotFound);
             s.loseNextAddRace("other writer");
         },
         {Op::update, Op::add, Op::update}, SecretStatus::itemNotFound, QByteArray("other writer")},
        {"second update refused is thrown",
         [](auto &s) {
             // Without this entry userCancelled would meet the first update, and the case would
             // only repeat the refused update above.
             s.failNext(Op::update, SecretStatus::itemNotFound);
             s.failNext(Op::update, SecretStatus::userCancelled);
             s.loseNextAddRace("other writer");
         },
         {Op::update, Op::add, Op::update}, SecretStatus::userCancelled, QByteArray("other writer")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that no queued failure or recorded call reaches the next
        // one.
        InMemorySecretStore store;
        c.arrange(store);
        EXPECT_EQ(saveStatus(store, "new"), c.expectedStatus);
        EXPECT_EQ(operations(store), c.expectedCalls);
        EXPECT_EQ(store.item("svc", "acct"), c.expectedItem);
    }
}

// Uses the overload that takes the two operations as functions, so an exception can be thrown that
// is not a status.
TEST(KeychainItemWriter, ErrorsThatAreNotStatusesPassThrough)
{
    KeychainItemWriter::Operation cancelled = [](QString, QString, QByteArray) -> QCoro::Task<void> {
        throw CancelledError();
        // Never reached, but it makes the lambda a coroutine: the exception is then stored in the
        // task and comes out when the task is awaited, not when the lambda is called.
        co_return;
    };
    // If save swallowed the cancellation and went on to this operation, it would end quietly and
    // EXPECT_THROW would fail.
    KeychainItemWriter::Operation unused = [](QString, QString, QByteArray) -> QCoro::Task<void> { co_return; };
    EXPECT_THROW(test::waitFor(KeychainItemWriter::save("x", KeychainItemQuery{"s", "a"}, cancelled, unused)), CancelledError);
}

TEST(KeychainError, Sentences)
{
    EXPECT_EQ(KeychainError::unexpectedStatus(-25300).message(), "Keychain error (-25300).");
    EXPECT_EQ(KeychainError::unexpectedStatus(0).message(), "Keychain error (0).");
    // The largest 32-bit value shows that the number is printed in full, without digit grouping.
    EXPECT_EQ(KeychainError::unexpectedStatus(2147483647).message(), "Keychain error (2147483647).");
    EXPECT_EQ(KeychainError::invalidData().message(), "The saved authorization token could not be decoded.");
    EXPECT_EQ(KeychainError::invalidData().kind(), KeychainError::Kind::invalidData);
}

TEST(KeychainTokenStore, SaveLoadAndReplaceOneItemPerAccount)
{
    InMemorySecretStore secrets;
    const KeychainTokenStore store(secrets);
    EXPECT_EQ(KeychainTokenStore::service, tokenService);

    test::waitFor(store.save(sampleToken(), "google:Someone@Example.com"));
    // Reads the raw item past the token store, to check the saved form itself and not just that
    // save and load agree.
    const std::optional<QByteArray> stored = secrets.item(tokenService, "google:Someone@Example.com");
    ASSERT_TRUE(stored);
    const QJsonObject json = QJsonDocument::fromJson(*stored).object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. The comparison is exact,
    // so a renamed or additional key fails too.
    EXPECT_EQ(json.keys(), (QStringList{"accessToken", "expiresAt", "refreshToken", "scope"}));
    EXPECT_EQ(json.value("expiresAt").toDouble(), 7.5e8 + 0.25);

    const std::optional<OAuthToken> loaded = test::waitFor(store.load("google:Someone@Example.com"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken, "access-1");
    EXPECT_EQ(loaded->refreshToken, "refresh-1");
    EXPECT_EQ(loaded->expiresAt, sampleToken().expiresAt);
    EXPECT_EQ(loaded->scope, "scope-a scope-b");

    OAuthToken second = sampleToken();
    second.accessToken = "access-2";
    // The second token has no refresh token, which shows that a save replaces the whole item:
    // "refresh-1" must not survive from the first.
    second.refreshToken.reset();
    test::waitFor(store.save(second, "google:Someone@Example.com"));
    EXPECT_EQ(secrets.itemCount(), 1u);
    const std::optional<OAuthToken> replaced = test::waitFor(store.load("google:Someone@Example.com"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->accessToken, "access-2");
    EXPECT_FALSE(replaced->refreshToken);
}

// A missing item is a normal state, not an error: load gives an empty optional and remove does
// nothing. The second half checks in the secret store itself that remove deletes an item that
// exists.
TEST(KeychainTokenStore, MissingItemLoadsNothingAndDeletesQuietly)
{
    InMemorySecretStore secrets;
    const KeychainTokenStore store(secrets);
    EXPECT_FALSE(test::waitFor(store.load("microsoft:nobody")).has_value());
    EXPECT_NO_THROW(test::waitFor(store.remove("microsoft:nobody")));

    test::waitFor(store.save(sampleToken(), "microsoft:somebody"));
    test::waitFor(store.remove("microsoft:somebody"));
    EXPECT_FALSE(secrets.item(tokenService, "microsoft:somebody"));
}

TEST(KeychainTokenStore, UndecodableItemThrowsTheDecoderError)
{
    InMemorySecretStore secrets;
    const KeychainTokenStore store(secrets);
    // One item is no JSON, one is valid JSON without a scope, and one is empty. The empty one
    // exists, so it must throw and not load as nothing, the way a missing item does.
    for (const QByteArray &data : {QByteArray("not json"), QByteArray(R"({"accessToken":"a","expiresAt":1})"),
                                  QByteArray()}) {
        secrets.setItem(tokenService, "acct", data);
        EXPECT_THROW(test::waitFor(store.load("acct")), json::DecodeError) << data.constData();
    }
}

TEST(KeychainTokenStore, StoreFailuresBecomeKeychainErrors)
{
    InMemorySecretStore secrets;
    const KeychainTokenStore store(secrets);
    // A valid item is put in place first, so the failures below can come from the queued statuses
    // alone.
    secrets.setItem(tokenService, "acct", json::encode(sampleToken()));

    secrets.failNext(Op::copy, SecretStatus::notAvailable);
    try {
        test::waitFor(store.load("acct"));
        // Reached only when load returns normally. FAIL records the failure and returns without
        // throwing, so the catch below does not hide it.
        FAIL() << "load did not fail";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.status(), SecretStatus::notAvailable);
        EXPECT_EQ(error.message(), "Keychain error (-25291).");
    }

    secrets.failNext(Op::remove, SecretStatus::userCancelled);
    try {
        test::waitFor(store.remove("acct"));
        FAIL() << "remove did not fail";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.status(), SecretStatus::userCancelled);
    }
    // A refused remove must leave the item where it was.
    EXPECT_TRUE(secrets.item(tokenService, "acct"));

    // Comes last because it affects every operation from here on, unlike failNext; save has to
    // fail whichever one it tries first.
    secrets.failAll(SecretStatus::notAvailable);
    EXPECT_THROW(test::waitFor(store.save(sampleToken(), "acct")), KeychainError);
}
