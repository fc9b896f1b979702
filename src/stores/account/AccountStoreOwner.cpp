// Account store owner operations: hosted Google, admins, invitations, support, and the
// account's browser pages. Each copies what it needs before its first await.
#include "stores/account/AccountStore.h"

#include "services/account/AccountServiceError.h"

#include <QPointer>

namespace pelmar {

void AccountStore::openOwnerSecurity()
{
    // The address check reports by throwing. The exception is turned into errorMessage here, so it
    // does not leave this method, and the page is not opened.
    try {
        m_service.requireUsableBaseUrl();
    } catch (const AccountServiceError &error) {
        setErrorMessage(error.message());
        return;
    }
    m_openUrl(m_service.ownerSecurityURL());
}

void AccountStore::openPasswordResetPage(const QString &email)
{
    try {
        m_service.requireUsableBaseUrl();
    } catch (const AccountServiceError &error) {
        setErrorMessage(error.message());
        return;
    }
    // Reached only with a usable base address. When the desktop refuses, the sentence carries just
    // the host, without scheme or port, so the user can type the page in by hand.
    if (!m_openUrl(m_service.passwordResetURL(email)))
        setErrorMessage(QStringLiteral("Pelmar could not open the password-reset page in your browser. Visit %1/account/forgot-password.")
                            .arg(m_service.baseURL().host()));
}

QCoro::Task<void> AccountStore::connectHostedGoogle(QString email, StopToken stop)
{
    // Thrown inside a coroutine body, so the caller receives it on awaiting the task, not at the
    // call. The null test comes first because the second test dereferences the optional.
    if (!m_credentials || !m_credentials->hasUsableSessionToken())
        throw AccountServiceError::server(ownerSignInSentence);
    // These copies live in the coroutine frame. After the first await the store may be gone, so
    // nothing below reads a member, and the copied functions outlive the tasks they start.
    const PelmarCredentials credentials = *m_credentials;
    const AccountService service = m_service;
    const auto signIn = m_googleSignIn;
    const auto profileAddress = m_googleProfileAddress;
    QPointer<AccountStore> self(this);

    QCoro::Task<OAuthToken> signing = signIn(email, stop);
    const OAuthToken token = co_await signing;
    stop.throwIfStopped();
    // The QPointer turns null when the store is destroyed during the browser sign-in; the flow
    // then ends as a cancellation, before the profile is read.
    if (!self)
        throw CancelledError();

    // The browser lets the user pick any Google account: only the mailbox being shared may
    // be handed to the service.
    QCoro::Task<QString> reading = profileAddress(token, stop);
    const QString chosen = co_await reading;
    stop.throwIfStopped();
    if (!self)
        throw CancelledError();
    if (chosen.trimmed().compare(email.trimmed(), Qt::CaseInsensitive) != 0)
        throw AccountServiceError::server(
            QStringLiteral("You signed in as %1. Please choose %2 to allow sharing.").arg(chosen, email));

    // The stop token is not passed on, so a stop from here on does not hold back the request.
    QCoro::Task<void> connecting = service.connectHostedGoogle(credentials, email, token);
    co_await connecting;
}

QCoro::Task<AdminMembershipList> AccountStore::adminMemberships()
{
    // Stored credentials are enough here; unlike adminSetup() and inviteAdmin(), no usable session
    // token is required.
    if (!m_credentials)
        throw AccountServiceError::server(ownerSignInSentence);
    const PelmarCredentials credentials = *m_credentials;
    const AccountService service = m_service;
    QCoro::Task<AdminMembershipList> asking = service.adminMemberships(credentials);
    AdminMembershipList list = co_await asking;
    co_return list;
}

QCoro::Task<AdminSetupStatus> AccountStore::adminSetup()
{
    if (!m_credentials || !m_credentials->hasUsableSessionToken())
        throw AccountServiceError::server(adminSetupSignInSentence);
    const PelmarCredentials credentials = *m_credentials;
    const AccountService service = m_service;
    // The call runs on the local client and credentials, so a sign-out or the store's deletion
    // during the await does not pull them away.
    QCoro::Task<AdminSetupStatus> asking = service.adminSetup(credentials);
    AdminSetupStatus setup = co_await asking;
    co_return setup;
}

QCoro::Task<AdminInvitationReceipt> AccountStore::inviteAdmin(AdminInvitationRequest invitation)
{
    if (!m_credentials || !m_credentials->hasUsableSessionToken())
        throw AccountServiceError::server(inviteSignInSentence);
    const PelmarCredentials credentials = *m_credentials;
    const AccountService service = m_service;
    // The invitation is this coroutine's own copy and is not read again, so it can be moved.
    QCoro::Task<AdminInvitationReceipt> sending = service.inviteAdmin(credentials, std::move(invitation));
    AdminInvitationReceipt receipt = co_await sending;
    co_return receipt;
}

QCoro::Task<QString> AccountStore::submitSupportRequest(QString category, QString subject, QString message)
{
    // As in adminMemberships(), credentials without a usable session token will do.
    if (!m_credentials)
        throw AccountServiceError::server(supportSignInSentence);
    const PelmarCredentials credentials = *m_credentials;
    const AccountService service = m_service;
    QCoro::Task<QString> sending = service.submitSupportRequest(credentials, category, subject, message);
    QString answer = co_await sending;
    co_return answer;
}

} // namespace pelmar
