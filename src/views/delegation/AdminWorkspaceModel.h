// The admin workspace window's state and rules without widgets: the two sign-in steps, the
// mailbox, folder and message choices, the actions by access level, the composer, and the
// session guard (access checks on a clock, the phase rule, clearing of private state).
#pragma once

#include "models/delegation/AdminMailboxAccess.h"
#include "models/delegation/AdminMessage.h"
#include "models/delegation/AdminWorkspaceChoice.h"
#include "platform/Async.h"
#include "views/delegation/ScenePhaseSource.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

class AdminWorkspaceStore;
class Clock;

// Every coroutine here re-checks that the model still exists after each wait, so nothing
// resumes into a window that has closed; the store drops answers of an ended sign-in.
class AdminWorkspaceModel : public QObject
{
    Q_OBJECT
public:
    enum class Screen { signIn, workspace };
    enum class Action { reply, compose, forward, markRead, archive, trash };

    struct Folder
    {
        QString title;
        QString value;
    };
    // "Inbox", "Sent", "Starred", "All Mail", "Trash" with the values the service knows.
    static const QList<Folder> &folders();
    static QString levelTitle(AdminMailboxAccess level);
    // The toolbar actions a mailbox at `level` offers, in toolbar order; none without a mailbox.
    static QList<Action> visibleActions(std::optional<AdminMailboxAccess> level);
    static QString actionTitle(Action action);
    // The text the service knows the action by ("reply", "markRead" ...).
    static QString actionValue(Action action);
    // "Save <name> (<size> bytes)", the size in plain digits.
    static QString saveTitle(const QString &name, qint64 size);
    // The last path component of an attachment's name, never a path: proposed in the save panel.
    static QString proposedFileName(const QString &name);

    static constexpr std::chrono::seconds accessCheckInterval{20};
    static inline const QString noWorkspacesSentence =
        QStringLiteral("No active workspace invitations are assigned to this account.");
    static inline const QString saveFailedSentence = QStringLiteral("Could not save the attachment.");

    explicit AdminWorkspaceModel(AdminWorkspaceStore &store, QObject *parent = nullptr);
    ~AdminWorkspaceModel() override;

    AdminWorkspaceStore &store() const { return m_store; }
    // From the store's workspace alone.
    Screen screen() const;

    // --- Sign-in ---
    const QString &email() const { return m_email; }
    const QString &password() const { return m_password; }
    // Any edit returns to the first step and makes a running "Find My Workspaces" stale.
    void setEmail(const QString &email);
    void setPassword(const QString &password);
    const QList<AdminWorkspaceChoice> &choices() const { return m_choices; }
    bool finding() const { return m_finding; }
    bool recovering() const { return m_recovering; }
    const QString &recoveryMessage() const { return m_recoveryMessage; }
    bool canFindWorkspaces() const;
    bool canRequestPasswordReset() const;
    QString forgotPasswordTitle() const;
    QString stepTwoPrompt() const;
    QString openWorkspaceTitle() const;
    bool canOpenWorkspace() const;
    bool statusBusy() const;

    QCoro::Task<void> findWorkspaces();
    QCoro::Task<void> openWorkspace(QString membershipID);
    void useDifferentSignIn();
    QCoro::Task<void> requestPasswordReset();

    // --- Workspace ---
    const std::optional<QString> &selectedMessageID() const { return m_selectedMessageID; }
    void setSelectedMessageID(std::optional<QString> id);
    // The message of the current list with that id, if any.
    std::optional<AdminMessage> selected() const;
    // A mailbox at "none" is listed but cannot be opened: the service refuses it, and a
    // refusal would sign the admin out.
    bool canChooseMailbox(AdminMailboxAccess level) const;
    bool canChangeFolder() const;
    bool showsLoadMore() const;
    bool canLoadMore() const;
    bool canRefresh() const;

    QCoro::Task<void> chooseMailbox(QString mailboxID);
    // Writes the folder into the store; the reload follows from the store's change.
    void chooseFolder(const QString &value);
    QCoro::Task<void> loadMore();
    QCoro::Task<void> refresh();

    // --- Actions and composer ---
    QList<Action> visibleActions() const;
    bool isActionEnabled(Action action) const;
    bool composing() const { return m_composing; }
    const QString &composeAction() const { return m_composeAction; }
    const QString &recipient() const { return m_recipient; }
    const QString &subject() const { return m_subject; }
    const QString &draft() const { return m_draft; }
    const std::optional<QString> &composeMessageID() const { return m_composeMessageID; }
    bool sendAttempted() const { return m_sendAttempted; }
    // The request id the next "Send" carries: kept across a failed send and a reopening
    // for the same action and message, so a retry can never act twice at the service.
    const QUuid &composeRequestID() const { return m_composeRequestID; }
    bool confirmTrash() const { return m_confirmTrash; }
    void setRecipient(const QString &text);
    void setSubject(const QString &text);
    void setDraft(const QString &text);
    void setConfirmTrash(bool shown);
    QString composeTitle() const;
    bool showsAddressFields() const;
    bool canSend() const;

    void beginCompose(const QString &action);
    void cancelCompose();
    QCoro::Task<void> send();
    QCoro::Task<void> perform(QString action);

    // --- Attachments ---
    // Downloads through the store; none when it refused or failed (it shows why).
    QCoro::Task<std::optional<QByteArray>> downloadAttachment(QString messageID, QString attachmentID);
    // The write's outcome: a failure shows saveFailedSentence.
    void attachmentSaveFailed();

    // --- Session guard ---
    void clearPrivateState();
    // "Sign Out", a closing window, the background.
    void signOut();
    // The same, then waitForLogouts: for quitting.
    void signOutBeforeQuit(std::chrono::milliseconds limit);
    // Runs the event loop until every logout under way in the process is over, at most
    // `limit`: when the program ends, a logout started by a window that is closing or
    // already gone still reaches the service.
    static void waitForLogouts(std::chrono::milliseconds limit);
    void applyScenePhase(ScenePhase phase);
    // Checks access `accessCheckInterval` after it starts and after each check ends, while
    // a workspace is loaded, until `stop` stops.
    QCoro::Task<void> runAccessChecks(Clock &clock, StopToken stop);

signals:
    void changed();

private:
    // The request id for a one-step action on a message: the id of its last unconfirmed
    // attempt, so a repeat after a lost answer is one the service can recognise.
    QUuid actionRequestID(const QString &mailboxID, const QString &action, const QString &messageID);
    void folderChangedInStore();
    void workspacePresenceChanged();
    void clearChoices();

    AdminWorkspaceStore &m_store;
    bool m_hadWorkspace = false;

    QString m_email;
    QString m_password;
    QList<AdminWorkspaceChoice> m_choices;
    bool m_finding = false;
    bool m_recovering = false;
    QString m_recoveryMessage;
    // Bumped by every edit of the e-mail or password; a step-1 answer for an older value is stale.
    quint64 m_credentialsEdit = 0;

    std::optional<QString> m_selectedMessageID;

    bool m_composing = false;
    QString m_composeAction = QStringLiteral("reply");
    QString m_recipient;
    QString m_subject;
    QString m_draft;
    std::optional<QString> m_composeMessageID;
    bool m_confirmTrash = false;
    bool m_sendAttempted = false;
    QUuid m_composeRequestID;
    // A send that failed: reopening the composer for the same action and message brings it back.
    struct UnsentMessage
    {
        QString action;
        std::optional<QString> messageID;
        QString recipient;
        QString subject;
        QString draft;
        QUuid requestID;
    };
    std::optional<UnsentMessage> m_unsent;
    // One-step actions sent but not confirmed, until one succeeds. They hold no private
    // text and outlive a sign-out: the service may have acted on any of them.
    struct UnconfirmedAction
    {
        QString mailboxID;
        QString action;
        QString messageID;
        QUuid requestID;
    };
    QList<UnconfirmedAction> m_unconfirmedActions;
};

} // namespace pelmar
