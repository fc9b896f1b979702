// The secret store contract on the in-memory store (used by every store's tests), and
// the Secret Service store failing cleanly, never falling back to a file, without a bus.
#include "platform/InMemorySecretStore.h"
#include "platform/KeychainSecretStore.h"

#include "common/TestWait.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace pelmar;
using Op = InMemorySecretStore::Operation;

namespace {

const QString service = QStringLiteral("com.example.Pelmar.oauth");
const QString account = QStringLiteral("someone@example.com");

// Turns the outcome of a call into a number that can be compared. Only SecretStoreError is
// translated; another exception passes through and fails the test instead of looking like a
// status.
int statusOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const SecretStoreError &error) {
        return error.status();
    }
    return SecretStatus::success;
}

// The write rule the keychain-backed stores follow: update; when missing, add; when
// the add meets a duplicate, update once more.
QCoro::Task<void> save(SecretStore &store, QString service, QString account, QByteArray data)
{
    // The strings and the data are taken by value, so they stay in the coroutine frame across each
    // co_await. The store is a reference and must outlive the task.
    try {
        co_await store.update(service, account, data);
        co_return;
    } catch (const SecretStoreError &error) {
        // Only a missing item leads on to the add. A status such as authFailed goes to the caller,
        // since adding would not answer it.
        if (error.status() != SecretStatus::itemNotFound)
            throw;
    }
    // The add stands after the handler and not inside it, because C++ does not allow co_await in a
    // catch block.
    try {
        co_await store.add(service, account, data);
        co_return;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::duplicateItem)
            throw;
    }
    // Nothing catches a failure here: if the item has vanished again, the caller gets itemNotFound
    // and there is no further round.
    co_await store.update(service, account, data);
}

} // namespace

TEST(PlatformSecretStore, StatusesAndSentence)
{
    EXPECT_EQ(SecretStatus::itemNotFound, -25300);
    EXPECT_EQ(SecretStatus::duplicateItem, -25299);
    EXPECT_EQ(SecretStatus::notAvailable, -25291);
    EXPECT_EQ(SecretStatus::authFailed, -25293);
    EXPECT_EQ(SecretStatus::userCancelled, -128);
    // The message carries the number itself, so a changed constant would also change the sentence.
    const SecretStoreError error(SecretStatus::itemNotFound);
    EXPECT_EQ(error.status(), -25300);
    EXPECT_EQ(error.message(), QStringLiteral("Keychain error (-25300)."));
}

TEST(PlatformInMemorySecretStore, FollowsTheCopyUpdateAddDeleteContract)
{
    InMemorySecretStore store;
    // Generic because the tasks differ in result type: copy yields the data, the others nothing.
    // QCoro tasks can only be moved, hence the std::move.
    auto wait = [](auto task) { return pelmar::test::waitFor(std::move(task)); };

    EXPECT_EQ(statusOf([&] { wait(store.copy(service, account)); }), SecretStatus::itemNotFound);
    EXPECT_EQ(statusOf([&] { wait(store.update(service, account, "x")); }), SecretStatus::itemNotFound);
    EXPECT_EQ(statusOf([&] { wait(store.remove(service, account)); }), SecretStatus::itemNotFound);
    // The failed update must not have created the item; save() relies on that to tell a missing
    // item from a present one.
    EXPECT_EQ(store.itemCount(), 0u);

    wait(store.add(service, account, "one"));
    EXPECT_EQ(statusOf([&] { wait(store.add(service, account, "two")); }), SecretStatus::duplicateItem);
    // The refused add left the first value in place.
    EXPECT_EQ(wait(store.copy(service, account)), "one");
    wait(store.update(service, account, "three"));
    EXPECT_EQ(wait(store.copy(service, account)), "three");
    // Reading never consumes the item.
    EXPECT_EQ(wait(store.copy(service, account)), "three");
    // item() looks into the store directly, without a task, and does not appear in the call log.
    EXPECT_EQ(store.item(service, account), "three");

    // Service and account together name the item.
    wait(store.add(QStringLiteral("other.service"), account, "elsewhere"));
    // Both items have the same account, so a store keyed by account alone would have refused the
    // second add. Removing the first must leave the other.
    EXPECT_EQ(store.itemCount(), 2u);
    wait(store.remove(service, account));
    EXPECT_FALSE(store.item(service, account).has_value());
    EXPECT_EQ(store.item(QStringLiteral("other.service"), account), "elsewhere");
}

TEST(PlatformInMemorySecretStore, ScriptedFailuresAndCallLog)
{
    InMemorySecretStore store;
    store.setItem(service, account, "stored");
    // Scripted failures queue up per operation and each serves one call: update "a" gets
    // authFailed, "b" gets userCancelled and "c" goes through.
    store.failNext(Op::update, SecretStatus::authFailed);
    store.failNext(Op::update, SecretStatus::userCancelled);

    EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.update(service, account, "a")); }), SecretStatus::authFailed);
    EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.update(service, account, "b")); }), SecretStatus::userCancelled);
    pelmar::test::waitFor(store.update(service, account, "c"));
    EXPECT_EQ(store.item(service, account), "c");

    // Unlike failNext, this holds for every operation until clearFailures().
    store.failAll(SecretStatus::notAvailable);
    EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.copy(service, account)); }), SecretStatus::notAvailable);
    EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.remove(service, account)); }), SecretStatus::notAvailable);
    // The remove that failed must have had no effect.
    EXPECT_EQ(store.item(service, account), "c");
    store.clearFailures();
    EXPECT_EQ(pelmar::test::waitFor(store.copy(service, account)), "c");

    // Calls that failed are logged like those that succeeded, in the order they were made.
    // setItem() and item() leave no entry.
    const std::vector<InMemorySecretStore::Call> expected{
        {Op::update, service, account}, {Op::update, service, account}, {Op::update, service, account},
        {Op::copy, service, account},   {Op::remove, service, account}, {Op::copy, service, account}};
    EXPECT_EQ(store.calls(), expected);
}

TEST(PlatformInMemorySecretStore, SupportsTheUpdateAddUpdateWriter)
{
    InMemorySecretStore store;
    // Missing: update, then add.
    pelmar::test::waitFor(save(store, service, account, "first"));
    EXPECT_EQ(store.item(service, account), "first");
    // The update that found nothing counts as well as the add.
    EXPECT_EQ(store.calls().size(), 2u);

    // Present: one update.
    store.clearCalls();
    pelmar::test::waitFor(save(store, service, account, "second"));
    EXPECT_EQ(store.item(service, account), "second");
    EXPECT_EQ(store.calls().size(), 1u);

    // Another writer adds between our update and add: the add reports a duplicate and
    // the final update leaves our value.
    store.clearCalls();
    pelmar::test::waitFor(store.remove(service, account));
    // The remove was logged too, so the log is emptied again to leave only the calls made by
    // save().
    store.clearCalls();
    // The rival value has to appear at the add. Stored any earlier, it would be found by the first
    // update, and save() would end there. As it is, update reports itemNotFound, add reports
    // duplicateItem, and the second update replaces "theirs".
    store.loseNextAddRace("theirs");
    pelmar::test::waitFor(save(store, service, account, "ours"));
    EXPECT_EQ(store.item(service, account), "ours");
    const std::vector<InMemorySecretStore::Call> expected{
        {Op::update, service, account}, {Op::add, service, account}, {Op::update, service, account}};
    EXPECT_EQ(store.calls(), expected);
}

TEST(PlatformKeychainSecretStore, WithoutASessionBusEveryOperationFailsAndNothingIsWritten)
{
    // Each ctest case is its own process, so the session bus is not yet connected here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmar-test-bus");
    KeychainSecretStore store;
    // Takes a task of any result type and returns the status, so that a caller can check it more
    // closely.
    const auto fails = [&](auto task) {
        const int status = statusOf([&] { pelmar::test::waitFor(std::move(task), std::chrono::seconds(20)); });
        EXPECT_NE(status, SecretStatus::success);
        // An unreachable service must not look like an empty store: save() would answer
        // itemNotFound with an add and duplicateItem with another update, hiding the real failure.
        EXPECT_NE(status, SecretStatus::itemNotFound);
        EXPECT_NE(status, SecretStatus::duplicateItem);
        return status;
    };
    const int copyStatus = fails(store.copy(service, account));
    EXPECT_EQ(copyStatus, SecretStatus::notAvailable);
    // The value is distinctive text, so the file search below can recognise it.
    fails(store.add(service, account, "secret-value"));
    fails(store.update(service, account, "secret-value"));
    fails(store.remove(service, account));

    // No plaintext fallback anywhere in the private home.
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        QDirIterator it(qEnvironmentVariable(variable), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be read ends the test, as it could otherwise pass for one without
            // the secret.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains("secret-value")) << file.fileName().toStdString();
        }
    }
}

TEST(PlatformInMemorySecretStore, RefusesWhatTheSecretServiceCannotKeep)
{
    InMemorySecretStore store;
    // Three kinds of data that are not plain UTF-8 text: an embedded zero byte, bytes that never
    // occur in UTF-8, and a lead byte without its continuation. The explicit length 3 keeps the
    // zero; without it the array would end after "a".
    for (const QByteArray &data : {QByteArray("a\0b", 3), QByteArray("\xff\xfe"), QByteArray("\xc3")}) {
        EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.add(service, account, data)); }),
                  SecretStatus::parameterError);
    }
    EXPECT_EQ(store.itemCount(), 0u);
    // Not limited to ASCII: in UTF-8 this letter is the lead byte C3 from above, now followed by
    // its continuation byte A4.
    pelmar::test::waitFor(store.add(service, account, "ä"));
    // An update is checked like an add, and a refused one keeps the old value.
    EXPECT_EQ(statusOf([&] { pelmar::test::waitFor(store.update(service, account, QByteArray("\0", 1))); }),
              SecretStatus::parameterError);
    EXPECT_EQ(store.item(service, account), "ä");
}
