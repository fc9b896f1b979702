// Connecting accounts: Google and Microsoft 365 through the browser sign-in, IMAP/SMTP and
// Yahoo through a connection test of both servers, and renewing a refused sign-in.
#include "stores/MailStore.h"

#include "platform/Logging.h"
#include "services/imap/IMAPFolderMap.h"
#include "services/signin/OAuthError.h"

#include <QPointer>

namespace pelmar {

namespace {

// Opens the message for any failure inside the try block of saveIMAPAccount, a failed write of the
// passwords included; the caught error's own sentence follows after a blank line.
const QString imapFailureSentence = QStringLiteral(
    "Pelmar could not connect to both mail servers. Check the server names, ports, username, and app password.");

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Takes the text before the first at sign. An address without one comes back whole, and one that
// starts with it gives an empty name.
QString displayNameOf(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.left(at);
}

// Tells reloadAfterReauthentication which selected mailbox is worth fetching again. A kind added
// to the enum later counts as fetched unless it is listed here.
bool isProviderFetchedMailbox(MailboxKind mailbox)
{
    switch (mailbox) {
    case MailboxKind::snoozed:
    case MailboxKind::drafts:
    case MailboxKind::scheduled:
    case MailboxKind::contacts:
        return false;
    default:
        return true;
    }
}

} // namespace

QCoro::Task<void> MailStore::addGoogleAccount()
{
    return addSignedInAccount(MailProvider::google);
}

QCoro::Task<void> MailStore::addMicrosoft365Account()
{
    return addSignedInAccount(MailProvider::microsoft365);
}

// Waits for the browser sign-in, then asks the provider whose token it is. Nothing is stored here:
// the caller picks the id to save under. Failures pass through as exceptions, while a destroyed
// store gives an empty pair, so callers must check their own guard before they use the result.
QCoro::Task<std::pair<QString, OAuthToken>> MailStore::signInAndFetchProfile(MailProvider provider,
                                                                              std::optional<QString> loginHint,
                                                                              QString temporaryID)
{
    // The coroutine may resume after the store is destroyed. The guard is therefore checked after
    // a wait and before the next use of a member.
    QPointer<MailStore> self(this);
    const bool google = provider == MailProvider::google;
    OAuthToken token;
    if (google) {
        // A sign-in function set on the store takes the place of the built-in one.
        auto signingIn = m_googleSignIn ? m_googleSignIn(loginHint) : m_googleOAuth.signIn(loginHint);
        token = co_await signingIn;
    } else {
        auto signingIn = m_microsoftSignIn ? m_microsoftSignIn(loginHint) : m_microsoftOAuth.signIn(loginHint);
        token = co_await signingIn;
    }
    if (!self)
        co_return {};
    std::pair<QString, OAuthToken> profile;
    if (google) {
        // Callers save the token that comes back with the address, not the local one from the
        // sign-in.
        auto asking = m_gmail->profile(token, temporaryID);
        profile = co_await asking;
    } else {
        auto asking = m_microsoft.profile(token, temporaryID);
        profile = co_await asking;
    }
    co_return profile;
}

// Signs in under a temporary id, since the address is unknown until the profile arrives, and
// derives the lasting id from that address. Signing in again with a listed address replaces its
// token and adds no second entry.
QCoro::Task<void> MailStore::addSignedInAccount(MailProvider provider)
{
    // Steps 1 and 2.
    if (m_isAddingAccount)
        co_return;
    // Set before the first wait, so a second call, for either provider, returns at the check above
    // until this one has ended.
    setIsAddingAccount(true);
    setIsLoading(true);

    QPointer<MailStore> self(this);
    const bool google = provider == MailProvider::google;
    QString accountID;
    QString address;
    try {
        // Steps 3 and 4.
        const QString temporaryID = google ? uuidText() : QStringLiteral("microsoft:pending:") + uuidText();
        // No login hint is passed, as there is no expected address yet; reconnectAccount does pass
        // one.
        auto asking = signInAndFetchProfile(provider, std::nullopt, temporaryID);
        const auto [email, kept] = co_await asking;
        if (!self)
            co_return;
        // Step 5: the token is kept only under the final id.
        address = email;
        // Lower-casing makes "Ana" and "ana" at the same host one account. The prefix keeps a
        // Microsoft account apart from a Google account with the same address. The address itself
        // keeps its case for display.
        accountID = google ? email.toLower() : QStringLiteral("microsoft:") + email.toLower();
        auto saving = m_keychain.save(kept, accountID);
        co_await saving;
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        reportOperationError(std::current_exception(), QString());
        // The account list is still untouched here, but both flags must be cleared: with the
        // adding flag left on, later attempts would return at once.
        setIsLoading(false);
        setIsAddingAccount(false);
        co_return;
    }

    // Steps 6 and 7.
    if (!accountWithID(accountID)) {
        QList<MailAccount> accounts = m_accounts;
        accounts.append(MailAccount{accountID, address, displayNameOf(address), 0, false, provider});
        setAccounts(accounts);
    }
    saveAccounts();
    selectAccount(accountID);
    // The refresh is given no id, so the account has to be selected first.
    auto refreshing = refreshSelectedAccount();
    co_await refreshing;
    if (!self)
        co_return;
    // Step 8.
    setIsLoading(false);
    setIsAddingAccount(false);
}

// Tests both servers before anything is stored, then saves settings, passwords and the account
// entry in that order. True means the account is listed and its first refresh has been awaited; a
// stop gives false without an error message.
QCoro::Task<bool> MailStore::saveIMAPAccount(IMAPAccountConfiguration configuration,
                                             IMAPAccountCredentials credentials, MailProvider provider,
                                             std::optional<QString> existingAccountID, StopToken stop)
{
    // Step 1.
    if (provider != MailProvider::imap && provider != MailProvider::yahoo)
        co_return false;
    const QString prefix = provider == MailProvider::imap ? QStringLiteral("imap:") : QStringLiteral("yahoo:");
    // The router picks the provider by the id's prefix: an edited account must keep the
    // one its provider needs, or its mail would go to another provider.
    if (existingAccountID && !existingAccountID->startsWith(prefix)) {
        setErrorMessage(QStringLiteral("These server settings belong to another kind of account."));
        co_return false;
    }

    // Step 2.
    setIsLoading(true);
    setImapSetupNotice(QString());
    QPointer<MailStore> self(this);
    // An edited account keeps its id even when its address changes, so the id may hold an older
    // address. Only a new account gets an id built from the address.
    const QString id = existingAccountID.value_or(prefix + configuration.email.toLower());
    try {
        // Step 3.
        auto *imapService = dynamic_cast<IMAPSMTPService *>(&m_imap);
        // The connection test belongs to the concrete service, not to the interface behind m_imap.
        // Another implementation ends in the handler below with a message.
        if (!imapService)
            throw Error(QStringLiteral("The IMAP/SMTP connection test is not available."));
        auto testing = imapService->testConnection(configuration, credentials, stop);
        const QList<IMAPFolderRole> missingFolders = co_await testing;
        // Missing folders only produce a notice; the setup goes on.
        setImapSetupNotice(missingFoldersSentence(missingFolders));
        if (!self)
            co_return false;
        // A stop during the test ends here, before anything has been written.
        stop.throwIfStopped();
        // Steps 4 and 5.
        const std::optional<IMAPAccountConfiguration> previous = m_imapConfigurations.configuration(id);
        // Overwrites whatever was stored under this id, which is why the earlier settings are read
        // first.
        m_imapConfigurations.save(configuration, id);
        auto saving = m_imapCredentials.save(credentials, id);
        co_await saving;
        if (!self)
            co_return false;
        if (stop.stopRequested()) {
            // Stopped while the passwords were written: a new account leaves nothing behind.
            if (!accountWithID(id)) {
                // Settings can exist under an id that no listed account has. Those are put back;
                // otherwise the new entry is removed.
                if (previous)
                    m_imapConfigurations.save(*previous, id);
                else
                    m_imapConfigurations.remove(id);
                auto removing = m_imapCredentials.remove(id);
                co_await removing;
                if (!self)
                    co_return false;
            }
            // Caught by the handler just below, which returns quietly because a stop was
            // requested.
            throw CancelledError();
        }
    } catch (...) {
        if (!self)
            co_return false;
        // After a stop, an error of any type counts as its result. The second test covers a
        // cancellation that did not come from this token.
        if (stop.stopRequested() || isCancellation(std::current_exception())) {
            setIsLoading(false);
            co_return false;
        }
        setErrorMessage(imapFailureSentence + QStringLiteral("\n\n") + userMessage(std::current_exception()));
        setIsLoading(false);
        co_return false;
    }

    // Step 6.
    QList<MailAccount> accounts = m_accounts;
    const auto existing = std::find_if(accounts.begin(), accounts.end(), [&id](const MailAccount &a) { return a.id == id; });
    if (existing != accounts.end()) {
        // An account found under this id is updated in place, also when the user entered a known
        // address as new. Its other fields and its position stay.
        existing->email = configuration.email;
        existing->displayName = configuration.displayName;
    } else {
        accounts.append(MailAccount{id, configuration.email, configuration.displayName, 0, false, provider});
    }
    setAccounts(accounts);

    // Step 7: the provider forgets the folders it listed under the old settings.
    auto forgetting = m_imap.didReconnect(id);
    co_await forgetting;
    if (!self)
        co_return false;

    // Steps 8 and 9.
    saveAccounts();
    // Takes back the id that reconnectAccount set to open the editor.
    setImapAccountEditingID(std::nullopt);
    selectAccount(id);
    auto refreshing = refreshSelectedAccount();
    co_await refreshing;
    if (!self)
        co_return false;
    setIsLoading(false);
    co_return true;
}

// Once willReconnect has been announced, each way out with a living store goes through
// didReconnect or didCancelReconnect, and then through finish. Keep that pairing when adding an
// exit.
QCoro::Task<void> MailStore::reconnectAccount(QString accountID)
{
    // Steps 1 and 2.
    std::optional<MailAccount> account = accountWithID(accountID);
    if (!account || account->isDemo)
        co_return;
    if (m_accountsBeingReauthenticated.contains(accountID))
        co_return;
    // Marked before the first wait, so a second request for the same account returns above.
    m_accountsBeingReauthenticated.insert(accountID);

    QPointer<MailStore> self(this);
    // Step 3.
    auto announcing = m_gmail->willReconnect(accountID);
    co_await announcing;
    if (!self)
        co_return;
    // Step 4.
    setAccountRequiringReauthenticationID(std::nullopt);
    setIsLoading(true);

    // Uses members of the store and captures by reference, so call it only inside this coroutine
    // and after a guard check.
    const auto finish = [&] {
        setIsLoading(false);
        m_accountsBeingReauthenticated.remove(accountID);
    };

    // Step 5, IMAP and Yahoo: the settings editor asks for the password again.
    if (account->provider == MailProvider::imap || account->provider == MailProvider::yahoo) {
        // This attempt counts as cancelled: the new password arrives through saveIMAPAccount,
        // which calls didReconnect itself.
        setImapAccountEditingID(accountID);
        auto cancelling = m_gmail->didCancelReconnect(accountID);
        co_await cancelling;
        if (!self)
            co_return;
        finish();
        co_return;
    }

    // C++ allows no co_await inside a catch handler, so the failure is kept and handled after it.
    std::exception_ptr failure;
    try {
        const QString temporaryID = QStringLiteral("reconnect:") + uuidText();
        // The address is only a hint. The user can still choose another account in the browser,
        // hence the comparison below.
        auto signingIn = signInAndFetchProfile(account->provider, account->email, temporaryID);
        const std::pair<QString, OAuthToken> profile = co_await signingIn;
        if (!self)
            co_return;
        // The browser sign-in can take minutes; an account removed meanwhile gets no token.
        if (!accountWithID(accountID)) {
            auto cancelling = m_gmail->didCancelReconnect(accountID);
            co_await cancelling;
            if (!self)
                co_return;
            finish();
            co_return;
        }
        // Step 6.
        if (profile.first.compare(account->email, Qt::CaseInsensitive) != 0)
            throw OAuthError::server(QStringLiteral("You signed in as ") + profile.first + QStringLiteral(". Please choose ")
                                     + account->email + QStringLiteral(" to reconnect this account."));
        // Step 7: under the existing id, never one rebuilt from the address.
        auto saving = m_keychain.save(profile.second, accountID);
        co_await saving;
        if (!self)
            co_return;
        if (!accountWithID(accountID)) {
            // Removed while the token was written: its removal may have run before the
            // write, so the token goes again here.
            try {
                // Without this inner handler a failed removal would reach the outer one and report
                // an error for an account that is gone.
                auto removing = m_keychain.remove(accountID);
                co_await removing;
            } catch (...) {
            }
            if (!self)
                co_return;
            auto cancelling = m_gmail->didCancelReconnect(accountID);
            co_await cancelling;
            if (!self)
                co_return;
            finish();
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        auto cancelling = m_gmail->didCancelReconnect(accountID);
        co_await cancelling;
        if (!self)
            co_return;
        reportOperationError(failure, QString());
        finish();
        co_return;
    }

    // Steps 8 to 12.
    auto confirming = m_gmail->didReconnect(accountID);
    co_await confirming;
    if (!self)
        co_return;
    // The account may also have been removed during the last wait; it then gets no time entry and
    // no reload.
    if (!accountWithID(accountID)) {
        finish();
        co_return;
    }
    m_recentlyReauthenticatedAt.insert(accountID, m_clock.now());
    // Logs a position in place of the address or id.
    qCInfo(lcMailOAuth, "Reauthorization saved for account index %lld", qlonglong(diagnosticAccountIndex(accountID)));
    // Cleared a second time, because other code could set it during the waits since step 4.
    setAccountRequiringReauthenticationID(std::nullopt);
    setIsLoading(false);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would vanish with the temporary lambda at the first suspension.
    startTask([](QPointer<MailStore> store, QString accountID) -> QCoro::Task<void> {
        if (!store)
            co_return;
        auto reloading = store->reloadAfterReauthentication(accountID);
        co_await reloading;
    }(self, accountID));
    // Does not wait for the reload to end, so the account can be reconnected again while it runs.
    finish();
}

// Fetches labels, then the inbox, then the mailbox on screen, and last the open conversation.
QCoro::Task<void> MailStore::reloadAfterReauthentication(QString accountID)
{
    QPointer<MailStore> self(this);
    auto labels = refreshLabels(accountID, false);
    co_await labels;
    if (!self)
        co_return;
    auto inbox = refreshMailbox(accountID, MailboxKind::inbox, true);
    co_await inbox;
    if (!self)
        co_return;
    // Read after the waits, so it is the mailbox selected now. With snoozed selected, nothing
    // beyond labels and inbox is fetched; the inbox is excluded because it was just loaded.
    const MailboxKind mailbox = m_selectedMailbox;
    if (m_selectedAccountID == accountID && isProviderFetchedMailbox(mailbox) && mailbox != MailboxKind::inbox) {
        auto selected = refreshMailbox(accountID, mailbox, true);
        co_await selected;
        if (!self)
            co_return;
    }
    // Also read late: a message of another account is left as it is.
    const std::optional<MailMessage> message = selectedMessage();
    if (message && message->accountID == accountID)
        beginLoadingConversation(message);
}

} // namespace pelmar
