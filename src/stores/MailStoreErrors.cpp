// The store's one policy for provider errors: refused sign-ins become the reconnect
// alert, missing IMAP settings the settings editor, anything else the error message.
#include "stores/MailStore.h"

#include "platform/Logging.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "services/signin/OAuthError.h"
#include "services/imap/IMAPAccountError.h"

namespace pelmar {

namespace {

bool isReauthenticationRequired(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError &oauth) {
        return oauth.kind() == OAuthError::Kind::reauthenticationRequired;
    } catch (const MicrosoftOAuthError &oauth) {
        return oauth.kind() == MicrosoftOAuthError::Kind::reauthenticationRequired;
    } catch (...) {
        return false;
    }
}

// Missing IMAP/SMTP settings or password of the account.
bool isMissingIMAPSetup(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const IMAPAccountError &imap) {
        return imap.kind() == IMAPAccountError::Kind::missingConfiguration
               || imap.kind() == IMAPAccountError::Kind::missingCredentials;
    } catch (...) {
        return false;
    }
}

} // namespace

qsizetype MailStore::diagnosticAccountIndex(const QString &accountID) const
{
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).id == accountID)
            return i;
    }
    return -1;
}

bool MailStore::handleAuthenticationError(const std::exception_ptr &error, const QString &accountID)
{
    if (isReauthenticationRequired(error)) {
        const auto reconnected = m_recentlyReauthenticatedAt.constFind(accountID);
        const bool recent = reconnected != m_recentlyReauthenticatedAt.cend()
                            && m_clock.now().secondsSince(reconnected.value()) < 60.0;
        if (recent || m_accountsBeingReauthenticated.contains(accountID)) {
            qCDebug(lcMailOAuth, "Ignored stale authorization error for account index %lld",
                    qlonglong(diagnosticAccountIndex(accountID)));
            return true;
        }
        qCInfo(lcMailOAuth, "Authorization expired for account index %lld; selected=%s",
               qlonglong(diagnosticAccountIndex(accountID)), m_selectedAccountID == accountID ? "true" : "false");
        setAccountRequiringReauthenticationID(accountID);
        return true;
    }
    if (isMissingIMAPSetup(error)) {
        setImapAccountEditingID(accountID);
        return true;
    }
    return false;
}

void MailStore::reportOperationError(const std::exception_ptr &error, const QString &prefix)
{
    if (!error || isCancellation(error))
        return;
    setErrorMessage(prefix + userMessage(error));
}

void MailStore::requestAccountReauthentication(const QString &accountID)
{
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (account.id != accountID || account.isDemo)
            continue;
        if (account.provider == MailProvider::imap || account.provider == MailProvider::yahoo) {
            setImapAccountEditingID(accountID);
            return;
        }
        qCInfo(lcMailOAuth, "Manual reauthorization requested for account index %lld",
               qlonglong(diagnosticAccountIndex(accountID)));
        setAccountRequiringReauthenticationID(accountID);
        return;
    }
}

} // namespace pelmar
