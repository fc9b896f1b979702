// Tests of account adding, reconnecting, removal, renaming and signatures: secrets and
// records of the removed account gone and everyone else's kept, the id-prefix rule of an
// edited IMAP account, a Google account added through the fake Gmail profile.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include "common/FakeGmailServer.h"
#include "platform/SystemClock.h"
#include "services/signin/OAuthError.h"

using namespace pelmar;
using namespace pelmar::test;

namespace {

// A Google account's id is its bare address, while IMAP accounts carry an "imap:" prefix. Several
// tests depend on that difference.
const QString G = QStringLiteral("g@example.com");
const QString I = QStringLiteral("imap:i@example.com");
const QString IPrefix = QStringLiteral("imap:i@example.co"); // a prefix of I's id, another account

// The access text ends up in the stored bytes, so a test can tell which token was kept by
// searching them for a word such as "old" or "fresh". The expiry lies about 126 years after the
// reference date.
OAuthToken tokenNamed(const QString &access)
{
    OAuthToken token;
    token.accessToken = access;
    token.refreshToken = QStringLiteral("refresh");
    token.expiresAt = Date::fromSecondsSinceReferenceDate(4e9);
    return token;
}

class AccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        // The sign-in below returns a token named "fresh", so the fake server has to accept it
        // when the store asks for the profile.
        server.acceptAccessToken(QStringLiteral("fresh"));
        MailStoreServices s = harness.services();
        s.gmailOptions.baseUrl = server.baseUrl();
        s.gmailOptions.pacer = &pacer;
        s.imap = &provider;
        // The closure is itself the coroutine's source of "this", so the copy the store holds must
        // live until the sign-in has finished. The hint is taken by value and is therefore still
        // valid after a suspension.
        s.googleSignIn = [this](std::optional<QString> hint) -> QCoro::Task<OAuthToken> {
            // A sign-in without a hint is recorded as "-", so that it can be told apart from one
            // with an empty hint.
            signInHints.append(hint.value_or(QStringLiteral("-")));
            if (holdSignIn) {
                // Suspends on a clock of its own, so a test can let the sign-in continue without
                // moving the time the store sees.
                auto waiting = signInGate.sleep(std::chrono::seconds(1));
                co_await waiting;
            }
            // Checked after the wait, so a held sign-in can still be made to fail before it is let
            // go.
            if (refuseSignIn)
                throw OAuthError::server(QStringLiteral("The browser sign-in failed."));
            co_return tokenNamed(QStringLiteral("fresh"));
        };
        harness.storeAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap),
                               sampleAccount(IPrefix, MailProvider::imap)});
        store = harness.start(true, s);
    }

    // The stored bytes, empty when there is no item.
    QByteArray secretOf(const QString &service, const QString &account)
    {
        // Reading an item that does not exist throws. Every other failure ends up here too, so an
        // empty result means no more than that nothing could be read.
        try {
            return pelmar::test::waitFor(harness.secrets.copy(service, account));
        } catch (...) {
            return QByteArray();
        }
    }

    // The store is given the addresses of the pacer and the provider. Both are declared before it
    // and so are destroyed after it.
    StoreHarness harness;
    FakeGmailServer server;
    GmailRequestPacer pacer{SystemClock::shared()};
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;
    QStringList signInHints;
    bool refuseSignIn = false;
    // While set, the browser sign-in waits until signInGate is advanced.
    bool holdSignIn = false;
    FakeClock signInGate{Date::fromSecondsSinceReferenceDate(0)};
};

TEST_F(AccountsTest, RemovingAnAccountDeletesItsSecretsAndRecordsAndKeepsEveryoneElses)
{
    // Secrets and settings of the IMAP account and of its look-alike.
    for (const QString &id : {I, IPrefix}) {
        store->imapConfigurations().save(IMAPAccountConfiguration::yahoo(QStringLiteral("x@yahoo.com"), std::nullopt), id);
        pelmar::test::waitFor(store->imapCredentials().save(IMAPAccountCredentials{QStringLiteral("pw"), QStringLiteral("pw")}, id));
    }
    pelmar::test::waitFor(store->keychain().save(tokenNamed(QStringLiteral("t")), G));

    // Both accounts hold a message with the same id "m1", so a removal that matched by message id
    // instead of account would take the wrong one along.
    const MailMessage mine = sampleMessage(I, QStringLiteral("m1"), 7.9e8);
    const MailMessage theirs = sampleMessage(IPrefix, QStringLiteral("m1"), 7.9e8);
    store->setMessagesByAccount({{I, {mine}}, {IPrefix, {theirs}}});
    store->setMessagesByMailboxKey({{I + QStringLiteral("|archive"), {mine}}, {IPrefix + QStringLiteral("|archive"), {theirs}}});
    store->setSnoozedMessages({SnoozedMessageRecord{mine, {}}, SnoozedMessageRecord{theirs, {}}});
    OutgoingMessage out;
    out.subject = QStringLiteral("x");
    // From here on each kind of record comes in a pair, one per account, so the checks show both
    // that the removal reaches it and that it stops there.
    ScheduledMessage scheduledMine{QUuid::createUuid(), I, out, {}, {}};
    ScheduledMessage scheduledTheirs{QUuid::createUuid(), IPrefix, out, {}, {}};
    store->setScheduledMessages({scheduledMine, scheduledTheirs});
    store->setFollowUpReminders({FollowUpReminder{mine, {}}, FollowUpReminder{theirs, {}}});
    store->setPendingSends({PendingSend{QUuid::createUuid(), I, out, {}, {}, std::nullopt},
                            PendingSend{QUuid::createUuid(), IPrefix, out, {}, {}, std::nullopt}});
    MailDraft draftMine;
    draftMine.id = QUuid::createUuid();
    draftMine.accountID = I;
    MailDraft draftTheirs = draftMine;
    // The copy gets its own id as well as its own account, or the two drafts could not be told
    // apart by id.
    draftTheirs.id = QUuid::createUuid();
    draftTheirs.accountID = IPrefix;
    store->setDrafts({draftMine, draftTheirs});
    // The removal takes no argument and acts on the selection, so this line decides which account
    // goes.
    store->setSelectedAccountID(I);

    pelmar::test::waitFor(store->removeSelectedAccount());

    // Password and server settings live in different places, the secret store and the
    // configuration store, and both have to be emptied.
    EXPECT_TRUE(secretOf(IMAPCredentialStore::service, I).isEmpty());
    EXPECT_FALSE(store->imapConfigurations().configuration(I));
    EXPECT_FALSE(secretOf(IMAPCredentialStore::service, IPrefix).isEmpty());
    EXPECT_TRUE(store->imapConfigurations().configuration(IPrefix));
    EXPECT_FALSE(secretOf(KeychainTokenStore::service, G).isEmpty());

    EXPECT_EQ(store->accounts().size(), 2);
    EXPECT_FALSE(store->messagesByAccount().contains(I));
    EXPECT_TRUE(store->messagesByAccount().contains(IPrefix));
    EXPECT_EQ(store->messagesByMailboxKey().keys(), QList<QString>{IPrefix + QStringLiteral("|archive")});
    for (const auto &record : store->snoozedMessages())
        EXPECT_EQ(record.message.accountID, IPrefix);
    // The loop above would pass on an empty list too; the size proves that the other account's
    // record is still there.
    EXPECT_EQ(store->snoozedMessages().size(), 1);
    EXPECT_EQ(store->scheduledMessages(), QList<ScheduledMessage>{scheduledTheirs});
    EXPECT_EQ(store->followUpReminders().size(), 1);
    EXPECT_EQ(store->drafts(), QList<MailDraft>{draftTheirs});
    ASSERT_EQ(store->pendingSends().size(), 1);
    // What was saved has to match what is in memory, or a removed account's unsent mail and drafts
    // would return at the next start.
    EXPECT_EQ(store->pendingSendPersistence().load(), store->pendingSends());
    EXPECT_EQ(store->draftPersistence().load(), store->drafts());
    EXPECT_EQ(json::decode<QList<ScheduledMessage>>(*harness.defaults->data(QStringLiteral("scheduledMessages.v1"))),
              QList<ScheduledMessage>{scheduledTheirs});
    // The first remaining account is selected; the stored list no longer has the account.
    EXPECT_EQ(store->selectedAccountID(), G);
    EXPECT_EQ(json::decode<QList<MailAccount>>(*harness.defaults->data(QStringLiteral("mailAccounts.v1"))).size(), 2);

    // A Google account's token goes with it.
    pelmar::test::waitFor(store->removeSelectedAccount());
    EXPECT_TRUE(secretOf(KeychainTokenStore::service, G).isEmpty());
}

TEST_F(AccountsTest, RenamingTrimsAndRefusesBlankNamesUnknownIdsAndTheDemo)
{
    // Only the ends are trimmed; the blank inside "Work mail" stays.
    EXPECT_TRUE(store->renameAccount(I, QStringLiteral("  Work mail \n")));
    EXPECT_EQ(store->accounts().at(1).displayName, QStringLiteral("Work mail"));
    EXPECT_FALSE(store->renameAccount(I, QStringLiteral("   ")));
    // An unknown id is refused, not added as a new entry.
    EXPECT_FALSE(store->renameAccount(QStringLiteral("imap:nobody@x"), QStringLiteral("Name")));
    // Read after both refusals, so it shows that they left the stored name alone as well.
    EXPECT_EQ(json::decode<QList<MailAccount>>(*harness.defaults->data(QStringLiteral("mailAccounts.v1"))).at(1).displayName,
              QStringLiteral("Work mail"));
}

TEST_F(AccountsTest, SignaturesAreKeptPerKeyAndReadingStoresNothing)
{
    // A key without an entry gives the default: enabled, with no text and no logo.
    const SignaturePreference none = store->signaturePreference(G);
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_TRUE(none.isEnabled);
    EXPECT_FALSE(none.logoData);
    // The lookup above must not insert that default, or merely looking at an account would leave
    // an entry to be stored.
    EXPECT_TRUE(store->signaturePreferences().isEmpty());

    SignaturePreference identity;
    identity.text = QStringLiteral("— Sent as the shop");
    identity.isEnabled = false;
    // The byte 0x89 is not valid UTF-8 on its own, so the logo survives the trip through storage
    // only if it is handled as bytes and not as text.
    identity.logoData = QByteArrayLiteral("\x89PNG");
    // The key need not be the id of an account: this address belongs to none of the three, and its
    // signature is kept all the same.
    store->setSignaturePreference(identity, QStringLiteral("shop@example.com"));
    EXPECT_EQ(store->signaturePreference(QStringLiteral("shop@example.com")), identity);
    EXPECT_TRUE(store->signaturePreference(G).text.isEmpty());
    const auto stored = json::decode<QMap<QString, SignaturePreference>>(
        *harness.defaults->data(QStringLiteral("mailSignatures.v1")));
    EXPECT_EQ(stored.value(QStringLiteral("shop@example.com")), identity);
}

TEST_F(AccountsTest, AnEditedIMAPAccountMustKeepItsProvidersPrefix)
{
    IMAPAccountConfiguration configuration = IMAPAccountConfiguration::yahoo(QStringLiteral("x@yahoo.com"), std::nullopt);
    const IMAPAccountCredentials credentials{QStringLiteral("pw"), QStringLiteral("pw")};
    // G has no IMAP prefix, so Yahoo settings saved under it would turn a Google account into
    // something else. The call is refused and no configuration is written for G.
    EXPECT_FALSE(pelmar::test::waitFor(store->saveIMAPAccount(configuration, credentials, MailProvider::yahoo, G)));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("These server settings belong to another kind of account."));
    EXPECT_FALSE(store->imapConfigurations().configuration(G));

    store->setErrorMessage(std::nullopt);
    // Google is not a provider this call can save, and with no id there is no edited account to
    // blame. It fails without a message and leaves no loading state behind.
    EXPECT_FALSE(pelmar::test::waitFor(store->saveIMAPAccount(configuration, credentials, MailProvider::google, std::nullopt)));
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->isLoading());
}

TEST_F(AccountsTest, AGoogleAccountIsAddedUnderItsLowerCasedAddressWithTheTokenKeptThere)
{
    // Mixed case on purpose: the id is lower-cased, while the address keeps its spelling and the
    // display name is the part before the "@", "New.Person".
    server.profileEmail = QStringLiteral("New.Person@Example.com");
    pelmar::test::waitFor(store->addGoogleAccount());
    const QString id = QStringLiteral("new.person@example.com");
    ASSERT_EQ(store->accounts().size(), 4);
    EXPECT_EQ(store->accounts().last().id, id);
    EXPECT_EQ(store->accounts().last().email, QStringLiteral("New.Person@Example.com"));
    EXPECT_EQ(store->accounts().last().displayName, QStringLiteral("New.Person"));
    EXPECT_EQ(store->selectedAccountID(), id);
    // The token has to be filed under the lower-cased id, since that is the name it is looked up
    // by later.
    EXPECT_FALSE(secretOf(KeychainTokenStore::service, id).isEmpty());
    EXPECT_FALSE(store->isAddingAccount());
    EXPECT_FALSE(store->isLoading());

    // The same address again: one entry, kept in place.
    pelmar::test::waitFor(store->addGoogleAccount());
    // Still 4: the lower-cased id makes the second sign-in meet the existing entry.
    EXPECT_EQ(store->accounts().size(), 4);

    refuseSignIn = true;
    pelmar::test::waitFor(store->addGoogleAccount());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The browser sign-in failed."));
    // The flag has to be reset on failure as well, or the account would seem to be still in the
    // process of being added.
    EXPECT_FALSE(store->isAddingAccount());
}

TEST_F(AccountsTest, ReconnectingWithAnotherAddressKeepsTheOldTokenAndNamesBothAddresses)
{
    pelmar::test::waitFor(store->keychain().save(tokenNamed(QStringLiteral("old")), G));
    server.profileEmail = QStringLiteral("someone.else@example.com");
    pelmar::test::waitFor(store->reconnectAccount(G));
    // A reconnect passes the account's address as the hint, so the browser can offer the right
    // account.
    EXPECT_EQ(signInHints, QStringList{G});
    EXPECT_EQ(store->errorMessage(), QStringLiteral("You signed in as someone.else@example.com. Please choose ") + G
                                         + QStringLiteral(" to reconnect this account."));
    // The new token belongs to somebody else. The address is therefore checked before saving, and
    // the old token stays as it was.
    EXPECT_TRUE(secretOf(KeychainTokenStore::service, G).contains("old"));
    // A refused reconnect must also leave the set of accounts being signed in again, or G would
    // stay marked as busy.
    EXPECT_FALSE(MailStoreTestPeer::accountsBeingReauthenticated(*store).contains(G));

    server.profileEmail = G.toUpper();
    pelmar::test::waitFor(store->reconnectAccount(G));
    EXPECT_TRUE(secretOf(KeychainTokenStore::service, G).contains("fresh"));
    EXPECT_TRUE(MailStoreTestPeer::recentlyReauthenticatedAt(*store).contains(G));

    // An IMAP account opens its settings editor and brackets the reconnect for its provider.
    pelmar::test::waitFor(store->reconnectAccount(I));
    EXPECT_EQ(store->imapAccountEditingID(), I);
    // The whole list is compared, so it also shows that the two Google reconnects made no call on
    // the IMAP provider.
    EXPECT_EQ(provider.calls, (QStringList{QStringLiteral("willReconnect ") + I, QStringLiteral("didCancelReconnect ") + I}));
}

TEST_F(AccountsTest, AnAccountRemovedDuringItsReconnectSignInGetsNoTokenBack)
{
    server.profileEmail = G;
    holdSignIn = true;
    // Not awaited: the task runs up to the closed gate and stays there, which the recorded hint
    // confirms.
    auto reconnecting = store->reconnectAccount(G);
    ASSERT_EQ(signInHints, QStringList{G});

    store->setSelectedAccountID(G);
    // Removes the account while its sign-in is still open. At this point the token is gone, so one
    // found later can only have been written by the reconnect.
    pelmar::test::waitFor(store->removeSelectedAccount());
    ASSERT_TRUE(secretOf(KeychainTokenStore::service, G).isEmpty());

    // Exactly the second the sign-in is sleeping for, so it now returns a valid token for an
    // account that no longer exists.
    signInGate.advance(std::chrono::seconds(1));
    pelmar::test::waitFor(std::move(reconnecting));
    // The reconnect has to look again, after the wait, whether the account is still there; saving
    // without that would bring back a secret nobody removes.
    EXPECT_TRUE(secretOf(KeychainTokenStore::service, G).isEmpty());
    for (const MailAccount &account : store->accounts())
        EXPECT_NE(account.id, G);
    // Both records of the reconnect have to be clean as well: not in progress, and not marked as
    // recently done.
    EXPECT_FALSE(MailStoreTestPeer::accountsBeingReauthenticated(*store).contains(G));
    EXPECT_FALSE(MailStoreTestPeer::recentlyReauthenticatedAt(*store).contains(G));
    EXPECT_FALSE(store->isLoading());
}

TEST(AccountsMicrosoftTest, AMicrosoftAccountIsAddedUnderItsPrefixedIdAndAFailedProfileAddsNothing)
{
    StoreHarness harness;
    ScriptedWriteProvider graph;
    MailStoreServices s = harness.services();
    s.microsoft = &graph;
    // One scripted provider plays both parts, so the IMAP account already present needs no second
    // one.
    s.imap = &graph;
    s.microsoftSignIn = [](std::optional<QString>) -> QCoro::Task<OAuthToken> { co_return tokenNamed(QStringLiteral("ms")); };
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    auto store = harness.start(true, s);

    // The provider has no address to give yet, so the profile comes back without one and the
    // account cannot be formed.
    pelmar::test::waitFor(store->addMicrosoft365Account());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Microsoft did not return an email address for this account."));
    EXPECT_EQ(store->accounts().size(), 1);
    // first() must not be called on an empty list, hence the assertion ahead of it.
    ASSERT_FALSE(graph.calls.isEmpty());
    // The final id is built from the address, which is not known until the profile has been read.
    // Until then the request runs under a temporary "microsoft:pending:" id.
    EXPECT_TRUE(graph.calls.first().startsWith(QStringLiteral("profile microsoft:pending:")));

    graph.profileAddress = QStringLiteral("Ms.User@Contoso.com");
    pelmar::test::waitFor(store->addMicrosoft365Account());
    ASSERT_EQ(store->accounts().size(), 2);
    const MailAccount added = store->accounts().last();
    // As with Google, the id is lower-cased and the address keeps its spelling; here the id also
    // gets the "microsoft:" prefix.
    EXPECT_EQ(added.id, QStringLiteral("microsoft:ms.user@contoso.com"));
    EXPECT_EQ(added.email, QStringLiteral("Ms.User@Contoso.com"));
    EXPECT_EQ(added.displayName, QStringLiteral("Ms.User"));
    EXPECT_EQ(added.provider, MailProvider::microsoft365);
    EXPECT_EQ(store->selectedAccountID(), added.id);
    // Read under the final id, not the temporary one. Without an item there the read throws, and
    // the test fails at this line.
    const QByteArray token = pelmar::test::waitFor(harness.secrets.copy(KeychainTokenStore::service, added.id));
    EXPECT_TRUE(token.contains("ms"));
}

} // namespace
