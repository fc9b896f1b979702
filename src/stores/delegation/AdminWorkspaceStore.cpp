// The admin session side of the admin workspace store: published state, failures,
// sign-in, sign-out and the access check. Mailbox work is in AdminWorkspaceStoreMailbox.cpp.
#include "stores/delegation/AdminWorkspaceStore.h"

#include "platform/Async.h"

#include <QPointer>

namespace pelmar {

AdminWorkspaceStore::AdminWorkspaceStore(AdminMailService service, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
{
}

// No logout here: the window signs out when it goes to the background or closes.
AdminWorkspaceStore::~AdminWorkspaceStore() = default;

std::optional<AdminMailbox> AdminWorkspaceStore::mailbox() const
{
    if (!m_workspace || !m_selectedMailboxID)
        return std::nullopt;
    return m_workspace->mailbox(*m_selectedMailboxID);
}

template <class T>
void AdminWorkspaceStore::publish(T &field, T value, void (AdminWorkspaceStore::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*changed)();
}

void AdminWorkspaceStore::setWorkspace(std::optional<AdminWorkspace> workspace)
{
    publish(m_workspace, std::move(workspace), &AdminWorkspaceStore::workspaceChanged);
}

void AdminWorkspaceStore::setMessages(QList<AdminMessage> messages)
{
    publish(m_messages, std::move(messages), &AdminWorkspaceStore::messagesChanged);
}

void AdminWorkspaceStore::setBusy(bool busy)
{
    publish(m_busy, busy, &AdminWorkspaceStore::busyChanged);
}

void AdminWorkspaceStore::setErrorMessage(std::optional<QString> message)
{
    publish(m_errorMessage, std::move(message), &AdminWorkspaceStore::errorMessageChanged);
}

void AdminWorkspaceStore::setSelectedMailboxID(std::optional<QString> mailboxID)
{
    publish(m_selectedMailboxID, std::move(mailboxID), &AdminWorkspaceStore::selectedMailboxIDChanged);
}

void AdminWorkspaceStore::setFolder(QString folder)
{
    publish(m_folder, std::move(folder), &AdminWorkspaceStore::folderChanged);
}

void AdminWorkspaceStore::setNextPageToken(std::optional<QString> token)
{
    publish(m_nextPageToken, std::move(token), &AdminWorkspaceStore::nextPageTokenChanged);
}

void AdminWorkspaceStore::fail(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AdminServiceError &serviceError) {
        if (serviceError.status() == 401 || serviceError.status() == 403)
            signOut();
        setErrorMessage(serviceError.message());
        return;
    } catch (...) {
    }
    // Cancellations included: in this window every failure that reaches the store shows.
    setErrorMessage(userMessage(error));
}

AdminLogoutsUnderWay &AdminLogoutsUnderWay::shared()
{
    // Never destroyed: logouts may still end while the program winds down.
    static auto *underWay = new AdminLogoutsUnderWay;
    return *underWay;
}

QCoro::Task<void> AdminWorkspaceStore::endSession(AdminMailService service, QString token)
{
    struct Counted
    {
        Counted() { AdminLogoutsUnderWay::shared().begin(); }
        ~Counted() { AdminLogoutsUnderWay::shared().end(); }
    } counted;
    QCoro::Task<void> ending = service.logout(token);
    co_await ending;
}

std::optional<QString> AdminWorkspaceStore::forgetSession()
{
    std::optional<QString> token = std::exchange(m_token, std::nullopt);
    m_generation = QUuid::createUuid();
    setWorkspace(std::nullopt);
    setMessages({});
    setSelectedMailboxID(std::nullopt);
    setNextPageToken(std::nullopt);
    setBusy(false);
    return token;
}

void AdminWorkspaceStore::signOut()
{
    if (const std::optional<QString> token = forgetSession())
        startTask(endSession(m_service, *token));
}

QCoro::Task<void> AdminWorkspaceStore::signIn(QString email, QString password, QString membershipID)
{
    if (m_busy)
        co_return;
    // The earlier session would otherwise stay open at the service with nobody to end it.
    if (m_token)
        signOut();
    setBusy(true);
    setErrorMessage(std::nullopt);
    const QUuid generation = m_generation;
    const AdminMailService service = m_service;
    QPointer<AdminWorkspaceStore> self(this);

    std::optional<AdminSession> session;
    std::exception_ptr failure;
    try {
        QCoro::Task<AdminSession> opening = service.login(email, password, membershipID);
        session = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        fail(failure);
        if (m_generation == generation)
            setBusy(false);
        co_return;
    }

    std::optional<AdminWorkspace> workspace;
    try {
        QCoro::Task<AdminWorkspace> reading = service.workspace(session->token);
        workspace = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    // A session that is not kept (its workspace failed, a sign-out came in between, the
    // window is gone) is ended at once rather than left open at the service.
    const bool kept = self && !failure && m_generation == generation;
    if (!kept)
        startTask(endSession(service, session->token));
    if (!self)
        co_return;
    if (failure) {
        fail(failure);
        if (m_generation == generation)
            setBusy(false);
        co_return;
    }
    if (!kept)
        co_return;

    m_token = session->token;
    setWorkspace(std::move(workspace));
    // What was listed belongs to the earlier session; the folder choice stays.
    setMessages({});
    setSelectedMailboxID(std::nullopt);
    setNextPageToken(std::nullopt);
    setBusy(false);
}

QCoro::Task<void> AdminWorkspaceStore::verifyAccess()
{
    if (!m_token)
        co_return;
    const QUuid generation = m_generation;
    const AdminMailService service = m_service;
    const QString token = *m_token;
    QPointer<AdminWorkspaceStore> self(this);

    std::optional<AdminWorkspace> workspace;
    try {
        QCoro::Task<AdminWorkspace> reading = service.workspace(token);
        workspace = co_await reading;
    } catch (...) {
    }
    if (!self || m_generation != generation)
        co_return;
    if (!workspace) {
        // The error's own text is not shown: whatever went wrong, the admin signs in again.
        signOut();
        setErrorMessage(verificationFailedSentence);
        co_return;
    }
    setWorkspace(workspace);
    if (m_selectedMailboxID && !workspace->mailbox(*m_selectedMailboxID)) {
        setMessages({});
        setSelectedMailboxID(std::nullopt);
        setNextPageToken(std::nullopt);
    }
}

} // namespace pelmar
