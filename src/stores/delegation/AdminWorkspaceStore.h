// The observable state behind the admin workspace window: the admin session (token in
// memory only), the workspace, the listed messages and their paging, busy and the last error.
#pragma once

#include "models/delegation/AdminMessage.h"
#include "models/delegation/AdminWorkspace.h"
#include "services/delegation/AdminMailService.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace pelmar {

// The logouts sent by every admin workspace store of the process and not yet over. A
// window and its store may go while their logout is still on the way; the end of the
// program waits a short while for these. GUI thread only.
class AdminLogoutsUnderWay : public QObject
{
    Q_OBJECT
public:
    static AdminLogoutsUnderWay &shared();
    int count() const { return m_count; }

signals:
    void allEnded();

private:
    friend class AdminWorkspaceStore;
    void begin() { ++m_count; }
    void end()
    {
        if (--m_count == 0)
            emit allEnded();
    }
    int m_count = 0;
};

// Lives on the GUI thread. Answers that arrive after a sign-out (the generation changed)
// or after the store is gone are dropped; requests in flight are never cancelled.
// signIn, load, act and attachment run one at a time (busy); verifyAccess and signOut
// may overlap them.
class AdminWorkspaceStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString verificationFailedSentence =
        QStringLiteral("Admin access could not be verified. Sign in again.");

    explicit AdminWorkspaceStore(AdminMailService service, QObject *parent = nullptr);
    ~AdminWorkspaceStore() override;

    const std::optional<AdminWorkspace> &workspace() const { return m_workspace; }
    const QList<AdminMessage> &messages() const { return m_messages; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &selectedMailboxID() const { return m_selectedMailboxID; }
    const QString &folder() const { return m_folder; }
    const std::optional<QString> &nextPageToken() const { return m_nextPageToken; }
    // The client; the window uses it for the first sign-in step and the forgotten password.
    const AdminMailService &service() const { return m_service; }
    // The selected mailbox of the workspace, if both exist.
    std::optional<AdminMailbox> mailbox() const;

    // The window writes these three as well.
    void setErrorMessage(std::optional<QString> message);
    void setSelectedMailboxID(std::optional<QString> mailboxID);
    void setFolder(QString folder);

    // Opens the admin session for one membership and reads its workspace. A sign-in while
    // signed in first signs out; a session that is not kept is ended at the service.
    QCoro::Task<void> signIn(QString email, QString password, QString membershipID);
    // Forgets the session at once and asks the service to end it; the logout is counted
    // in AdminLogoutsUnderWay until it is over.
    void signOut();
    // Re-reads the workspace; any failure signs out with verificationFailedSentence.
    QCoro::Task<void> verifyAccess();
    // The first (`more` false) or the next page of `folder` in that mailbox.
    QCoro::Task<void> load(QString mailboxID, bool more);
    // One action on the selected mailbox. `requestID` is the caller's: a retry of the
    // same composed message reuses it, so the service can tell the repeat. True when the
    // service confirmed and no sign-out happened meanwhile.
    QCoro::Task<bool> act(QString action, std::optional<QString> messageID, QString text, QString to,
                          QString subject, QUuid requestID);
    // The bytes of one attachment of a message in the selected mailbox.
    QCoro::Task<std::optional<QByteArray>> attachment(QString messageID, QString attachmentID);

signals:
    void workspaceChanged();
    void messagesChanged();
    void busyChanged();
    void errorMessageChanged();
    void selectedMailboxIDChanged();
    void folderChanged();
    void nextPageTokenChanged();

private:
    // Every published field goes through here: the new value, then its change signal,
    // only when the value differs.
    template <class T>
    void publish(T &field, T value, void (AdminWorkspaceStore::*changed)());
    void setWorkspace(std::optional<AdminWorkspace> workspace);
    void setMessages(QList<AdminMessage> messages);
    void setBusy(bool busy);
    void setNextPageToken(std::optional<QString> token);
    // Forgets the session and clears the published state; the token that was held, if any.
    std::optional<QString> forgetSession();
    // A 401 or 403 from the service signs out first; then the error's sentence shows.
    void fail(const std::exception_ptr &error);
    // Holds the client and the token by value, never the store.
    static QCoro::Task<void> endSession(AdminMailService service, QString token);

    AdminMailService m_service;
    std::optional<AdminWorkspace> m_workspace;
    QList<AdminMessage> m_messages;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_selectedMailboxID;
    QString m_folder = QStringLiteral("inbox");
    std::optional<QString> m_nextPageToken;
    std::optional<QString> m_token;
    QUuid m_generation = QUuid::createUuid();
};

} // namespace pelmar
