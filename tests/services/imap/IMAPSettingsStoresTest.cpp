// The IMAP settings store against a real settings file and the password store against the
// in-memory secret store: entries kept apart, unreadable data, and the in-place write rule.
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPCredentialStore.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/keychain/KeychainError.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pelmar;
using Op = InMemorySecretStore::Operation;

namespace {

// The address doubles as both user names, so samples for two addresses differ in three fields and
// never compare equal. The IMAP and SMTP sides use different security modes and ports, so a mix-up
// between the two sides would show in the comparisons.
IMAPAccountConfiguration sampleConfiguration(const QString &email)
{
    IMAPAccountConfiguration c;
    c.email = email;
    c.displayName = QStringLiteral("Ann");
    c.imapHost = QStringLiteral("imap.example.com");
    c.imapPort = 993;
    c.imapUsername = email;
    c.imapSecurity = MailServerSecurity::implicitTLS;
    c.smtpHost = QStringLiteral("smtp.example.com");
    c.smtpPort = 587;
    c.smtpUsername = email;
    c.smtpSecurity = MailServerSecurity::startTLS;
    return c;
}

class IMAPConfigurationStoreTest : public ::testing::Test
{
protected:
    // Members are built in declaration order: the directory must exist before the settings file is
    // placed in it, and the store is built on those settings. Destruction runs in reverse, so the
    // directory goes last.
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/Pelmar.conf")};
    IMAPAccountConfigurationStore store{defaults};
};

// Reduces the recorded calls to their operations in call order. Comparing the whole list against
// an expected one also catches an extra call, which a search for one operation would miss.
std::vector<Op> operations(const InMemorySecretStore &secrets)
{
    std::vector<Op> ops;
    for (const auto &call : secrets.calls())
        ops.push_back(call.operation);
    return ops;
}

} // namespace

TEST_F(IMAPConfigurationStoreTest, NothingStoredReadsAsNothingAndDeleteLeavesNoKey)
{
    EXPECT_FALSE(store.configuration(QStringLiteral("imap:a@x.com")));
    // Removing an id from an empty store must not write an empty object back, which the check for
    // the key would then find.
    store.remove(QStringLiteral("imap:a@x.com"));
    EXPECT_FALSE(defaults.contains(IMAPAccountConfigurationStore::key));
}

TEST_F(IMAPConfigurationStoreTest, EntriesAreKeptPerExactIdAndReplaced)
{
    const auto first = sampleConfiguration(QStringLiteral("a@x.com"));
    auto second = sampleConfiguration(QStringLiteral("b@x.com"));
    store.save(first, QStringLiteral("imap:a@x.com"));
    store.save(second, QStringLiteral("imap:b@x.com"));
    // Changing the port from 587 to 465 makes the second save under this id distinguishable from
    // the first, so the later checks prove replacement.
    second.smtpPort = 465;
    store.save(second, QStringLiteral("imap:b@x.com"));
    // This id differs from the first only in letter case and must become a third entry, not
    // overwrite the first.
    store.save(sampleConfiguration(QStringLiteral("A@x.com")), QStringLiteral("imap:A@x.com"));

    EXPECT_EQ(store.configuration(QStringLiteral("imap:a@x.com")), first);
    EXPECT_EQ(store.configuration(QStringLiteral("imap:b@x.com")), second);
    EXPECT_EQ(store.configuration(QStringLiteral("imap:A@x.com"))->email, QStringLiteral("A@x.com"));

    // The stored value is bytes holding one JSON object keyed by account id.
    const auto stored = json::parseDocument(*defaults.data(IMAPAccountConfigurationStore::key)).toObject();
    // The expected list is in sorted order, not save order: uppercase A sorts before lowercase a,
    // so the entry saved last comes first.
    EXPECT_EQ(stored.keys(), (QStringList{"imap:A@x.com", "imap:a@x.com", "imap:b@x.com"}));
    EXPECT_EQ(stored.value("imap:b@x.com").toObject().value("smtpPort").toInt(), 465);

    // A second store over the same file sees the writes at once: there is no cache.
    UserDefaults reopened(defaults.filePath());
    IMAPAccountConfigurationStore other(reopened);
    EXPECT_EQ(other.configuration(QStringLiteral("imap:a@x.com")), first);
}

TEST_F(IMAPConfigurationStoreTest, DeletingTheLastEntryRemovesTheKey)
{
    store.save(sampleConfiguration("a@x.com"), QStringLiteral("imap:a@x.com"));
    // The other prefix shows that entries of different kinds share the one key, and that removing
    // one of them leaves the other readable.
    store.save(sampleConfiguration("b@x.com"), QStringLiteral("yahoo:b@x.com"));
    store.remove(QStringLiteral("imap:a@x.com"));
    EXPECT_FALSE(store.configuration(QStringLiteral("imap:a@x.com")));
    EXPECT_TRUE(store.configuration(QStringLiteral("yahoo:b@x.com")));
    // Only this second removal empties the object, and with it the key itself has to go.
    store.remove(QStringLiteral("yahoo:b@x.com"));
    EXPECT_FALSE(defaults.contains(IMAPAccountConfigurationStore::key));
}

TEST_F(IMAPConfigurationStoreTest, UnreadableValueReadsAsNothingUntilTheNextSaveReplacesIt)
{
    // Three kinds of damage: no JSON at all, JSON that is an array, and an object whose entry
    // lacks most fields. In the third the id does exist, so reading nothing there comes from the
    // incomplete entry, not from a missing one.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[1,2]"),
                                 QByteArray(R"({"imap:a@x.com":{"email":"a@x.com"}})")}) {
        SCOPED_TRACE(bad.toStdString());
        defaults.setData(IMAPAccountConfigurationStore::key, bad);
        EXPECT_FALSE(store.configuration(QStringLiteral("imap:a@x.com")));
        store.save(sampleConfiguration("b@x.com"), QStringLiteral("imap:b@x.com"));
        const auto stored = json::parseDocument(*defaults.data(IMAPAccountConfigurationStore::key)).toObject();
        EXPECT_EQ(stored.keys(), QStringList{"imap:b@x.com"});
    }
    defaults.setString(IMAPAccountConfigurationStore::key, QStringLiteral("{}"));
    EXPECT_FALSE(store.configuration(QStringLiteral("imap:b@x.com"))) << "a string is not a data value";
}

TEST_F(IMAPConfigurationStoreTest, ConcurrentSavesForDifferentAccountsAllSurvive)
{
    constexpr int threads = 4, perThread = 15;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // workers run.
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) {
                const QString email = QStringLiteral("u%1-%2@x.com").arg(t).arg(i);
                store.save(sampleConfiguration(email), QStringLiteral("imap:") + email);
                (void)store.configuration(QStringLiteral("imap:") + email);
            }
        });
    }
    // All workers must finish before the count is taken, and destroying a thread that was not
    // joined would terminate the program.
    for (auto &worker : workers)
        worker.join();
    const auto stored = json::parseDocument(*defaults.data(IMAPAccountConfigurationStore::key)).toObject();
    EXPECT_EQ(stored.size(), threads * perThread);
}

TEST(IMAPCredentialStoreTest, RoundTripUnderTheExactIdAndService)
{
    InMemorySecretStore secrets;
    IMAPCredentialStore store(secrets);
    // The two passwords differ so that swapped fields would be noticed.
    const IMAPAccountCredentials credentials{QStringLiteral("imap-pw"), QStringLiteral("smtp-pw")};
    test::waitFor(store.save(credentials, QStringLiteral("imap:Ann@x.com")));

    // Reads the item straight from the secret store, so the stored form is checked without relying
    // on the store's own load.
    const auto item = secrets.item(IMAPCredentialStore::service, QStringLiteral("imap:Ann@x.com"));
    ASSERT_TRUE(item);
    const auto object = json::parseDocument(*item).toObject();
    EXPECT_EQ(object.value("imapPassword").toString(), "imap-pw");
    EXPECT_EQ(object.value("smtpPassword").toString(), "smtp-pw");
    EXPECT_EQ(IMAPCredentialStore::service, "com.quillmere.pelmar.imap-credentials");

    EXPECT_EQ(test::waitFor(store.load(QStringLiteral("imap:Ann@x.com"))), credentials);
    EXPECT_FALSE(test::waitFor(store.load(QStringLiteral("imap:ann@x.com")))) << "letter case is kept";
}

TEST(IMAPCredentialStoreTest, ReplacingUpdatesInPlaceAndAFailedWriteKeepsTheOldPasswords)
{
    InMemorySecretStore secrets;
    IMAPCredentialStore store(secrets);
    const QString id = QStringLiteral("imap:a@x.com");
    test::waitFor(store.save({"old-imap", "old-smtp"}, id));
    // Drops the calls of the first save, so that the list compared below covers the replacement
    // alone.
    secrets.clearCalls();
    test::waitFor(store.save({"new-imap", "new-smtp"}, id));
    EXPECT_EQ(operations(secrets), std::vector<Op>{Op::update}) << "never delete-then-add, never a duplicate";
    EXPECT_EQ(test::waitFor(store.load(id))->imapPassword, "new-imap");

    // Fails just the next update, so the load after the catch block works again and can show what
    // is stored.
    secrets.failNext(Op::update, SecretStatus::interactionNotAllowed);
    // A try block is used in place of EXPECT_THROW because the kind, status and text of the error
    // are all checked.
    try {
        test::waitFor(store.save({"lost-imap", "lost-smtp"}, id));
        FAIL() << "the failed write must be reported";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unexpectedStatus);
        EXPECT_EQ(error.status(), SecretStatus::interactionNotAllowed);
        EXPECT_EQ(error.message(), "Keychain error (-25308).");
    }
    EXPECT_EQ(test::waitFor(store.load(id))->imapPassword, "new-imap");
}

TEST(IMAPCredentialStoreTest, LoadAndDeleteFailures)
{
    InMemorySecretStore secrets;
    IMAPCredentialStore store(secrets);
    const QString id = QStringLiteral("imap:a@x.com");

    // A missing item is an empty result, while a failing secret store, set up below, has to
    // surface as an exception.
    EXPECT_FALSE(test::waitFor(store.load(id)));
    test::waitFor(store.remove(id)); // no item: no error

    secrets.failNext(Op::copy, SecretStatus::notAvailable);
    EXPECT_THROW(test::waitFor(store.load(id)), KeychainError);

    // Valid JSON without the SMTP password must be reported as a decoding error, not returned as
    // half-filled credentials.
    secrets.setItem(IMAPCredentialStore::service, id, "{\"imapPassword\":\"x\"}");
    EXPECT_THROW(test::waitFor(store.load(id)), json::DecodeError);

    secrets.failAll(SecretStatus::notAvailable);
    test::waitFor(store.remove(id)); // reports nothing
    secrets.clearFailures();
    // With the failures cleared the same call has to take effect, which is checked on the secret
    // store directly.
    test::waitFor(store.remove(id));
    EXPECT_FALSE(secrets.item(IMAPCredentialStore::service, id));
}
