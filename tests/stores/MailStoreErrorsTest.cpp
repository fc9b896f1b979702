// The error policy: refused sign-ins and the stale window, the IMAP editor, cancellations
// kept silent, manual reconnect requests, and logs that name accounts by index only.
#include "StoreTestSupport.h"

#include "services/signin/MicrosoftOAuthError.h"
#include "services/signin/OAuthError.h"
#include "services/imap/IMAPAccountError.h"

#include <QLoggingCategory>

namespace pelmar::test {
namespace {

// The first account in the list made by SetUp, which is why the log lines below call it index 0.
const QString A = QStringLiteral("a@example.com");

QStringList capturedLog;
// Qt takes a plain function pointer as its message handler, which cannot carry a fixture pointer,
// so the captured lines live at namespace scope. Category and level are dropped; only the text is
// kept.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message) { capturedLog.append(message); }

// Starts a store with one account signed in by OAuth, one IMAP and one Yahoo account, and catches
// its log. The log filter and the message handler belong to the whole process, so TearDown has to
// restore both or later tests would lose their output to this list.
class ErrorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = harness.start(false);
        store->setAccounts({sampleAccount(A), sampleAccount(QStringLiteral("imap:i@example.com"), MailProvider::imap),
                            sampleAccount(QStringLiteral("yahoo:y@example.com"), MailProvider::yahoo)});
        // The filter turns on debug output for this one category, so the log lines reach the
        // handler whatever the default level is.
        QLoggingCategory::setFilterRules(QStringLiteral("com.example.Pelmar.MailOAuth.debug=true"));
        capturedLog.clear();
        previousHandler = qInstallMessageHandler(captureLog);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    StoreHarness harness;
    std::unique_ptr<MailStore> store;
    QtMessageHandler previousHandler = nullptr;
};

// Wraps an error the way a failed operation would deliver it. The template keeps the concrete type
// E, so the store can tell the error classes apart when it rethrows; passing by a common base
// would slice it.
template <class E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

TEST_F(ErrorsTest, AReconnectWithinSixtySecondsMakesARefusedSignInStale)
{
    struct Case
    {
        double secondsSinceReconnect;
        bool alert;
    };
    // 30 seconds after a reconnect the refusal is stale, at 61 it raises the alert. At -5 the
    // reconnect lies in the future, as after a clock set back, and still counts as recent.
    for (const Case &c : {Case{30, false}, Case{61, true}, Case{-5, false}}) {
        store->setAccountRequiringReauthenticationID(std::nullopt);
        capturedLog.clear();
        // The sign is reversed to reach back in time: 30 gives a reconnect half a minute before
        // the harness clock's now, and -5 gives one five seconds after it.
        MailStoreTestPeer::recentlyReauthenticatedAt(*store)[A] = harness.clock.now().addingSeconds(-c.secondsSinceReconnect);
        // True means the error has been dealt with, even when it was ignored as stale, so the
        // caller must not report it as well.
        EXPECT_TRUE(store->handleAuthenticationError(errorOf(OAuthError::reauthenticationRequired()), A));
        EXPECT_EQ(store->accountRequiringReauthenticationID(), c.alert ? std::optional<QString>(A) : std::nullopt)
            << c.secondsSinceReconnect;
        // The log was cleared at the start of the round, so exactly one line belongs to this case.
        ASSERT_EQ(capturedLog.size(), 1);
        EXPECT_EQ(capturedLog.first(), c.alert ? QStringLiteral("Authorization expired for account index 0; selected=false")
                                               : QStringLiteral("Ignored stale authorization error for account index 0"));
        EXPECT_FALSE(store->errorMessage());
    }
}

TEST_F(ErrorsTest, ARunningReconnectAlsoMakesItStaleAndUnknownAccountsStillAlert)
{
    // No reconnect time is recorded here; being in the set of running reconnects is enough to make
    // the refusal stale.
    MailStoreTestPeer::accountsBeingReauthenticated(*store).insert(A);
    EXPECT_TRUE(store->handleAuthenticationError(errorOf(MicrosoftOAuthError::reauthenticationRequired()), A));
    EXPECT_FALSE(store->accountRequiringReauthenticationID());

    // This id is selected but is not in the account list. The alert is raised all the same, and
    // the log gives -1 as the index with selected=true.
    store->setSelectedAccountID(QStringLiteral("gone@example.com"));
    EXPECT_TRUE(store->handleAuthenticationError(errorOf(OAuthError::reauthenticationRequired()),
                                                 QStringLiteral("gone@example.com")));
    EXPECT_EQ(store->accountRequiringReauthenticationID(), QStringLiteral("gone@example.com"));
    EXPECT_EQ(capturedLog.last(), QStringLiteral("Authorization expired for account index -1; selected=true"));
    // Each account id used in this test contains an "@", so its absence shows that none was
    // written to the log.
    for (const QString &line : capturedLog)
        EXPECT_FALSE(line.contains(QLatin1Char('@'))) << qPrintable(line);
}

TEST_F(ErrorsTest, MissingIMAPSettingsOrPasswordOpenTheEditorWithoutAMessage)
{
    for (const std::exception_ptr &error : {errorOf(IMAPAccountError::missingConfiguration()),
                                            errorOf(IMAPAccountError::missingCredentials())}) {
        // Cleared in each round, so the second error has to open the editor itself and cannot pass
        // on the first one's result.
        store->setImapAccountEditingID(std::nullopt);
        EXPECT_TRUE(store->handleAuthenticationError(error, QStringLiteral("imap:i@example.com")));
        EXPECT_EQ(store->imapAccountEditingID(), QStringLiteral("imap:i@example.com"));
    }
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->accountRequiringReauthenticationID());
}

TEST_F(ErrorsTest, OrdinaryErrorsAreLeftToTheCallerUnchanged)
{
    // The type alone does not decide: these include OAuth and IMAP errors of the same classes as
    // above, but none that a new sign-in or new settings would answer. False hands the error back
    // to the caller, and the store's state stays untouched.
    for (const std::exception_ptr &error : {errorOf(IMAPAccountError::invalidMessageIdentifier()),
                                            errorOf(IMAPAccountError::unsupported(QStringLiteral("no"))),
                                            errorOf(OAuthError::server(QStringLiteral("refused"))),
                                            errorOf(MicrosoftOAuthError::notConfigured()),
                                            errorOf(Error(QStringLiteral("Gmail request failed: 500")))}) {
        EXPECT_FALSE(store->handleAuthenticationError(error, A));
    }
    EXPECT_FALSE(store->accountRequiringReauthenticationID());
    EXPECT_FALSE(store->imapAccountEditingID());
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(ErrorsTest, ReportingShowsThePrefixedSentenceButNeverACancellation)
{
    // The cancellation comes first, while no message is set yet, so any text it produced would be
    // noticed.
    store->reportOperationError(errorOf(CancelledError()), QStringLiteral("Could not load more mail: "));
    EXPECT_FALSE(store->errorMessage());
    store->reportOperationError(errorOf(Error(QStringLiteral("The request timed out."))),
                                QStringLiteral("Could not load more mail: "));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Could not load more mail: The request timed out."));
    // An empty prefix leaves the sentence as it is, and the newer error replaces the older one.
    store->reportOperationError(errorOf(Error(QStringLiteral("Second."))), QString());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Second."));
}

TEST_F(ErrorsTest, ManualRequestsOpenTheEditorForIMAPAndTheAlertOtherwise)
{
    // The Yahoo account is sent to the IMAP editor too, not to the sign-in alert.
    store->requestAccountReauthentication(QStringLiteral("yahoo:y@example.com"));
    EXPECT_EQ(store->imapAccountEditingID(), QStringLiteral("yahoo:y@example.com"));
    EXPECT_FALSE(store->accountRequiringReauthenticationID());

    // A reconnect at this very moment would make a refused sign-in stale. A request made by the
    // user skips that window and raises the alert anyway.
    MailStoreTestPeer::recentlyReauthenticatedAt(*store)[A] = harness.clock.now();
    store->requestAccountReauthentication(A);
    EXPECT_EQ(store->accountRequiringReauthenticationID(), A);
    EXPECT_EQ(capturedLog.last(), QStringLiteral("Manual reauthorization requested for account index 0"));

    // A separate harness with the default start supplies demo accounts; for these a request opens
    // neither the editor nor the alert.
    StoreHarness demoHarness;
    auto demo = demoHarness.start();
    demo->requestAccountReauthentication(demo->accounts().first().id);
    EXPECT_FALSE(demo->accountRequiringReauthenticationID());
    EXPECT_FALSE(demo->imapAccountEditingID());
}

} // namespace
} // namespace pelmar::test
