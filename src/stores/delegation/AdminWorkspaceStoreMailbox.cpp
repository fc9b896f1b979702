// The mailbox side of the admin workspace store: folder pages, actions and attachments,
// each applied only while the session that asked is still the current one.
#include "stores/delegation/AdminWorkspaceStore.h"

#include <QPointer>
#include <QSet>

namespace pelmar {

QCoro::Task<void> AdminWorkspaceStore::load(QString mailboxID, bool more)
{
    if (m_busy || !m_token || !m_workspace || !m_workspace->mailbox(mailboxID))
        co_return;
    setBusy(true);
    setErrorMessage(std::nullopt);
    if (!more) {
        setMessages({});
        setNextPageToken(std::nullopt);
    }
    setSelectedMailboxID(mailboxID);

    const QUuid generation = m_generation;
    const AdminMailService service = m_service;
    const QString token = *m_token;
    QList<AdminMailService::QueryItem> query{{QStringLiteral("folder"), m_folder}};
    if (more && m_nextPageToken)
        query.append({QStringLiteral("pageToken"), *m_nextPageToken});
    QPointer<AdminWorkspaceStore> self(this);

    std::optional<AdminMessagePage> page;
    std::exception_ptr failure;
    try {
        QCoro::Task<AdminMessagePage> listing = service.request<AdminMessagePage>(
            AdminMailService::mailboxPath(mailboxID, QStringLiteral("messages")), QByteArrayLiteral("GET"), token,
            std::nullopt, query);
        page = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_generation != generation)
        co_return;

    // An access check or the admin's own choice may have moved on meanwhile: a page goes
    // only into the list of the mailbox it was asked for, and only while it is delegated.
    const bool stillShown = m_selectedMailboxID == mailboxID && m_workspace && m_workspace->mailbox(mailboxID);
    if (failure) {
        // A failed next page keeps what is listed and its token, so the next try goes on
        // from there instead of dropping the earlier pages.
        if (!more && stillShown)
            setMessages({});
        fail(failure);
        if (m_generation == generation)
            setBusy(false);
        co_return;
    }
    if (stillShown) {
        if (more) {
            QSet<QString> listed;
            for (const AdminMessage &message : m_messages)
                listed.insert(message.id);
            QList<AdminMessage> joined = m_messages;
            for (const AdminMessage &message : page->messages) {
                if (!listed.contains(message.id)) {
                    listed.insert(message.id);
                    joined.append(message);
                }
            }
            setMessages(std::move(joined));
        } else {
            setMessages(page->messages);
        }
        setNextPageToken(page->nextPageToken);
    }
    setBusy(false);
}

QCoro::Task<bool> AdminWorkspaceStore::act(QString action, std::optional<QString> messageID, QString text, QString to,
                                           QString subject, QUuid requestID)
{
    const std::optional<AdminMailbox> selected = mailbox();
    if (m_busy || !m_token || !selected)
        co_return false;
    setBusy(true);
    setErrorMessage(std::nullopt);
    const QUuid generation = m_generation;
    const AdminMailService service = m_service;
    const QString token = *m_token;
    QPointer<AdminWorkspaceStore> self(this);

    AdminMailService::Body body{
        {QStringLiteral("requestID"), requestID.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("action"), action},
        {QStringLiteral("text"), text},
        {QStringLiteral("to"), to},
        {QStringLiteral("subject"), subject},
    };
    if (messageID)
        body.insert(QStringLiteral("messageID"), *messageID);

    std::exception_ptr failure;
    try {
        QCoro::Task<void> acting = service.act(token, selected->id, std::move(body));
        co_await acting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_generation != generation)
        co_return false;
    if (failure) {
        fail(failure);
        if (m_generation == generation)
            setBusy(false);
        co_return false;
    }
    // The window lists the folder afresh next.
    setMessages({});
    setBusy(false);
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> AdminWorkspaceStore::attachment(QString messageID, QString attachmentID)
{
    const std::optional<AdminMailbox> selected = mailbox();
    if (m_busy || !m_token || !selected)
        co_return std::nullopt;
    setBusy(true);
    const QUuid generation = m_generation;
    const AdminMailService service = m_service;
    const QString token = *m_token;
    QPointer<AdminWorkspaceStore> self(this);

    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> fetching = service.attachment(token, selected->id, messageID, attachmentID);
        bytes = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_generation != generation)
        co_return std::nullopt;
    if (failure) {
        fail(failure);
        if (m_generation == generation)
            setBusy(false);
        co_return std::nullopt;
    }
    setBusy(false);
    co_return bytes;
}

} // namespace pelmar
