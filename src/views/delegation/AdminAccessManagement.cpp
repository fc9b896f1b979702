// Admin access management's operations. Every one runs on the GUI thread and re-checks,
// after each await, that the sheet still exists before it writes anything.
#include "views/delegation/AdminAccessManagement.h"

#include "platform/Async.h"
#include "services/account/AccountServiceError.h"
#include "stores/account/AccountStore.h"

#include <QPointer>

namespace pelmar {

// Keeps the state behind the admin sheets and announces each change through changed(), from which
// the views redraw. The operations that talk to the service are coroutines: they raise m_busy,
// await the AccountStore or its service, and end in a new status or an error sentence. After a
// successful revocation or save, refresh() reads set-up and memberships again instead of patching
// the local lists. Parameters are taken by value and a QPointer to this object is tested after
// awaits, because the object may be gone when a reply arrives.
AdminAccessManagement::AdminAccessManagement(AccountStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

// Gives an empty list both before the first read and when nobody is active; callers tell the two
// apart through members().
QList<AdminMembership> AdminAccessManagement::activeMembers() const
{
    QList<AdminMembership> active;
    if (!m_members)
        return active;
    for (const AdminMembership &member : m_members->memberships) {
        if (member.status == QLatin1String("active"))
            active.append(member);
    }
    return active;
}

// The match is exact and case-sensitive, so an invitation with any other status is not revocable.
bool AdminAccessManagement::canRevoke(const AdminInvitationStatus &invitation)
{
    return invitation.status == QLatin1String("accepted_by_email_provider")
        || invitation.status == QLatin1String("unconfirmed");
}

QString AdminAccessManagement::revocationTitle() const
{
    return QStringLiteral("Revoke all access for %1?")
        .arg(m_revokingMember ? m_revokingMember->email : QStringLiteral("this admin"));
}

QString AdminAccessManagement::revokedSentence(const QString &email)
{
    return QStringLiteral("All access revoked for ") + email
        + QStringLiteral(". Their sessions and mailbox permissions have been removed.");
}

// Emits even when the value stays the same. Where status and busy change together, the operations
// write the fields directly and emit once, so views do not see a half-updated state.
void AdminAccessManagement::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

void AdminAccessManagement::setStatus(const QString &status)
{
    m_status = status;
    emit changed();
}

// Reads set-up first and announces it, so invitations can appear while the memberships are still
// loading. A failure in either read ends in the same handler.
QCoro::Task<void> AdminAccessManagement::refresh()
{
    QPointer<AdminAccessManagement> self(this);
    AccountStore &store = m_store;
    setBusy(true);
    try {
        QCoro::Task<AdminSetupStatus> reading = store.adminSetup();
        AdminSetupStatus setup = co_await reading;
        if (!self)
            co_return;
        m_setup = std::move(setup);
        emit changed();
        QCoro::Task<AdminMembershipList> listing = store.adminMemberships();
        AdminMembershipList members = co_await listing;
        if (!self)
            co_return;
        m_members = std::move(members);
        m_status = m_setup ? m_setup->message : unavailableSentence;
        m_busy = false;
        emit changed();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return;
        // Set-up is dropped even if only the membership read failed, while the members of an
        // earlier read stay in place.
        m_setup.reset();
        m_status = userMessage(failure);
        m_busy = false;
        emit changed();
    }
}

// Revokes one invitation and then reloads; after a success the status line is therefore the one
// refresh() leaves.
QCoro::Task<void> AdminAccessManagement::revoke(QString invitationID)
{
    QPointer<AdminAccessManagement> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        // Thrown inside the try block, so a missing sign-in ends in the status line like a failed
        // request.
        if (!m_store.credentials())
            throw AccountServiceError::server(AccountStore::ownerSignInSentence);
        // Local copies keep the request on the same credentials and service even if the store
        // changes during the await.
        const PelmarCredentials credentials = *m_store.credentials();
        const AccountService service = m_store.service();
        QCoro::Task<void> revoking = service.revokeAdminInvitation(credentials, invitationID);
        co_await revoking;
    } catch (...) {
        // Only recorded here, so the one check of self below covers success and failure before a
        // member is touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_status = userMessage(failure);
        m_busy = false;
        emit changed();
        co_return;
    }
    QCoro::Task<void> refreshing = refresh();
    co_await refreshing;
    if (self)
        setBusy(false);
}

void AdminAccessManagement::startRefresh()
{
    startTask(refresh());
}

// A press during a running operation is dropped, not queued.
void AdminAccessManagement::startRevoke(const QString &invitationID)
{
    if (m_busy)
        return;
    startTask(revoke(invitationID));
}

// Starts an edit from the levels last read, discarding leftovers and the error of an earlier edit.
// Mailboxes without a permission entry stay out of the map.
void AdminAccessManagement::openPermissions(const AdminMembership &member)
{
    if (m_busy)
        return;
    m_editingMember = member;
    m_editedPermissions.clear();
    m_permissionsError.reset();
    if (m_members) {
        // The later pair wins when the list names one mailbox twice.
        for (const AdminMembershipPermission &permission : m_members->permissions) {
            if (permission.membership_id == member.id)
                m_editedPermissions.insert(permission.mailbox_id, permission.access_level);
        }
    }
    emit changed();
}

// Also called by the sheet's closing callback; the early return keeps that second call from
// emitting again.
void AdminAccessManagement::cancelPermissions()
{
    if (!m_editingMember)
        return;
    m_editingMember.reset();
    emit changed();
}

// value() does not insert, so showing a mailbox as none adds no grant. Only mailboxes that were
// read with a level or set by setEditedLevel are sent on saving.
AdminMailboxAccess AdminAccessManagement::editedLevel(const QString &mailboxID) const
{
    return m_editedPermissions.value(mailboxID, AdminMailboxAccess::none);
}

void AdminAccessManagement::setEditedLevel(const QString &mailboxID, AdminMailboxAccess level)
{
    m_editedPermissions.insert(mailboxID, level);
    emit changed();
}

// Hands over a copy of the member, since m_editingMember is reset while the task is still running.
void AdminAccessManagement::save()
{
    if (m_busy || !m_editingMember)
        return;
    startTask(saveTask(*m_editingMember));
}

namespace {

// Shared by saving and revoking everything: saveTask passes a list of grants, revokeAllTask passes
// nullopt. An empty list is thus not the same request as nullopt.
QCoro::Task<void> changeAdmin(AccountStore &store, QString id, std::optional<QList<AdminInvitationGrant>> grants)
{
    if (!store.credentials())
        throw AccountServiceError::server(AccountStore::ownerSignInSentence);
    const PelmarCredentials credentials = *store.credentials();
    const AccountService service = store.service();
    QCoro::Task<void> changing = service.changeAdmin(credentials, std::move(id), std::move(grants));
    co_await changing;
}

} // namespace

QCoro::Task<void> AdminAccessManagement::saveTask(AdminMembership member)
{
    QPointer<AdminAccessManagement> self(this);
    m_busy = true;
    m_permissionsError.reset();
    emit changed();
    // The grants are collected before the await, so the request carries the levels as they stood
    // when saving began.
    QList<AdminInvitationGrant> grants;
    for (auto it = m_editedPermissions.cbegin(); it != m_editedPermissions.cend(); ++it)
        grants.append(AdminInvitationGrant{it.key(), it.value()});
    std::exception_ptr failure;
    try {
        QCoro::Task<void> changing = changeAdmin(m_store, member.id, grants);
        co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_status = userMessage(failure);
        // m_editingMember is kept on failure, so the sheet stays open with its edits and shows
        // this sentence.
        m_permissionsError = m_status;
        m_busy = false;
        emit changed();
        co_return;
    }
    // Announced before the reload, so the sheet can close as soon as the change has gone through.
    m_editingMember.reset();
    emit changed();
    QCoro::Task<void> refreshing = refresh();
    co_await refreshing;
    if (self)
        setBusy(false);
}

void AdminAccessManagement::askToRevokeAll(const AdminMembership &member)
{
    if (m_busy)
        return;
    m_revokingMember = member;
    m_confirmRevocation = true;
    emit changed();
}

void AdminAccessManagement::setConfirmRevocation(bool shown)
{
    if (m_confirmRevocation == shown)
        return;
    m_confirmRevocation = shown;
    emit changed();
}

// Lowers the flag and announces it first, so the alert is taken down before the request starts.
void AdminAccessManagement::confirmRevokeAll()
{
    m_confirmRevocation = false;
    emit changed();
    if (!m_revokingMember)
        return;
    startTask(revokeAllTask(*m_revokingMember));
}

QCoro::Task<void> AdminAccessManagement::revokeAllTask(AdminMembership member)
{
    QPointer<AdminAccessManagement> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> changing = changeAdmin(m_store, member.id, std::nullopt);
        co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_status = userMessage(failure);
        m_busy = false;
        emit changed();
        co_return;
    }
    QCoro::Task<void> refreshing = refresh();
    co_await refreshing;
    if (!self)
        co_return;
    // Written after the reload because refresh() puts its own message in the status. The address
    // comes from the task's copy, as the reloaded list may no longer hold the member.
    m_status = revokedSentence(member.email);
    m_busy = false;
    emit changed();
}

} // namespace pelmar
