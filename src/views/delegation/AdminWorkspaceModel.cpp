// The admin workspace model's tables, the screen switch, the two sign-in steps with the
// forgotten-password request, and the session guard. Mailbox work and actions are in
// AdminWorkspaceModelActions.cpp.
#include "views/delegation/AdminWorkspaceModel.h"

#include "models/delegation/AdminAttachment.h"
#include "platform/Clock.h"
#include "stores/delegation/AdminWorkspaceStore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace pelmar {

namespace {
// The answer of the forgotten-password request.
struct RecoveryResult
{
    QString message;
    static RecoveryResult fromJson(const json::ObjectReader &reader)
    {
        return RecoveryResult{reader.required<QString>(QLatin1StringView("message"))};
    }
};
} // namespace

const QList<AdminWorkspaceModel::Folder> &AdminWorkspaceModel::folders()
{
    // Built at the first call and shared by later ones, so callers may keep the returned
    // reference.
    static const QList<Folder> rows{
        {QStringLiteral("Inbox"), QStringLiteral("inbox")},   {QStringLiteral("Sent"), QStringLiteral("sent")},
        {QStringLiteral("Starred"), QStringLiteral("starred")}, {QStringLiteral("All Mail"), QStringLiteral("all")},
        {QStringLiteral("Trash"), QStringLiteral("trash")},
    };
    return rows;
}

QString AdminWorkspaceModel::levelTitle(AdminMailboxAccess level)
{
    // Without a default case the compiler can warn about an enumerator that has no title. The
    // empty string after the switch covers a value that matches none.
    switch (level) {
    case AdminMailboxAccess::none:
        return QStringLiteral("No access");
    case AdminMailboxAccess::readOnly:
        return QStringLiteral("Read only");
    case AdminMailboxAccess::readAndReply:
        return QStringLiteral("Read and reply");
    case AdminMailboxAccess::manageMail:
        return QStringLiteral("Manage mail");
    }
    return QString();
}

QList<AdminWorkspaceModel::Action> AdminWorkspaceModel::visibleActions(std::optional<AdminMailboxAccess> level)
{
    // An optional without a value equals no level, so a missing level ends at the empty list, just
    // as none and readOnly do.
    if (level == AdminMailboxAccess::readAndReply)
        return {Action::reply};
    if (level == AdminMailboxAccess::manageMail)
        return {Action::reply, Action::compose, Action::forward, Action::markRead, Action::archive, Action::trash};
    return {};
}

QString AdminWorkspaceModel::actionTitle(Action action)
{
    switch (action) {
    case Action::reply:
        return QStringLiteral("Reply");
    case Action::compose:
        return QStringLiteral("Compose");
    case Action::forward:
        return QStringLiteral("Forward");
    case Action::markRead:
        return QStringLiteral("Mark Read");
    case Action::archive:
        return QStringLiteral("Archive");
    case Action::trash:
        return QStringLiteral("Trash");
    }
    return QString();
}

// Identifiers rather than display text: Action::markRead gives "markRead" here and "Mark Read" in
// actionTitle().
QString AdminWorkspaceModel::actionValue(Action action)
{
    switch (action) {
    case Action::reply:
        return QStringLiteral("reply");
    case Action::compose:
        return QStringLiteral("compose");
    case Action::forward:
        return QStringLiteral("forward");
    case Action::markRead:
        return QStringLiteral("markRead");
    case Action::archive:
        return QStringLiteral("archive");
    case Action::trash:
        return QStringLiteral("trash");
    }
    return QString();
}

// The size is written without digit grouping: report.pdf with 20480 gives "Save report.pdf (20480
// bytes)".
QString AdminWorkspaceModel::saveTitle(const QString &name, qint64 size)
{
    return QStringLiteral("Save ") + name + QStringLiteral(" (") + QString::number(size) + QStringLiteral(" bytes)");
}

QString AdminWorkspaceModel::proposedFileName(const QString &name)
{
    return AdminAttachment::safeName(name);
}

AdminWorkspaceModel::AdminWorkspaceModel(AdminWorkspaceStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_hadWorkspace(store.workspace().has_value())
{
    // The braced list compiles only if these member pointers share one type, so a signal with
    // other parameters needs a connect() of its own.
    for (auto signal : {&AdminWorkspaceStore::messagesChanged, &AdminWorkspaceStore::busyChanged,
                        &AdminWorkspaceStore::errorMessageChanged, &AdminWorkspaceStore::selectedMailboxIDChanged,
                        &AdminWorkspaceStore::nextPageTokenChanged})
        connect(&store, signal, this, &AdminWorkspaceModel::changed);
    // Has its own slot because losing the workspace must also clear what the admin typed.
    connect(&store, &AdminWorkspaceStore::workspaceChanged, this, &AdminWorkspaceModel::workspacePresenceChanged);
    connect(&store, &AdminWorkspaceStore::folderChanged, this, &AdminWorkspaceModel::folderChangedInStore);
}

AdminWorkspaceModel::~AdminWorkspaceModel() = default;

AdminWorkspaceModel::Screen AdminWorkspaceModel::screen() const
{
    // Derived from the store at each call, so there is no second state to keep in step with it.
    return m_store.workspace() ? Screen::workspace : Screen::signIn;
}

// The workspace search is awaited by this model and not by a store method, so its own flag is
// added to the store's.
bool AdminWorkspaceModel::statusBusy() const { return m_store.busy() || m_finding; }

// --- Sign-in ---

void AdminWorkspaceModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    // Marks a search under way as outdated: findWorkspaces() compares this number with the one it
    // started from.
    ++m_credentialsEdit;
    // The choices belong to the old credentials; without them the view returns to step 1.
    m_choices.clear();
    emit changed();
}

void AdminWorkspaceModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    ++m_credentialsEdit;
    m_choices.clear();
    emit changed();
}

void AdminWorkspaceModel::clearChoices()
{
    if (m_choices.isEmpty())
        return;
    m_choices.clear();
    emit changed();
}

bool AdminWorkspaceModel::canFindWorkspaces() const
{
    return !m_finding && !m_store.busy() && !m_email.isEmpty() && !m_password.isEmpty();
}

// Trimmed for the test, so an address made only of blanks does not count. No password is needed.
bool AdminWorkspaceModel::canRequestPasswordReset() const { return !m_recovering && !m_email.trimmed().isEmpty(); }

QString AdminWorkspaceModel::forgotPasswordTitle() const
{
    return m_recovering ? QStringLiteral("Requesting Reset Link\u2026") : QStringLiteral("Forgot password?");
}

QString AdminWorkspaceModel::stepTwoPrompt() const
{
    // An empty list also takes the second sentence, but the view hides step 2 then.
    return m_choices.size() == 1 ? QStringLiteral("Click Open workspace below to finish signing in.")
                                 : QStringLiteral("Choose the owner's workspace you want to open.");
}

QString AdminWorkspaceModel::openWorkspaceTitle() const
{
    return m_store.busy() ? QStringLiteral("Opening workspace\u2026") : QStringLiteral("Open workspace");
}

bool AdminWorkspaceModel::canOpenWorkspace() const { return !m_store.busy(); }

// Fills m_choices, which moves the view to step 2. A QCoro task starts running at once, so
// m_finding is already set when the click handler returns and a second click is refused.
QCoro::Task<void> AdminWorkspaceModel::findWorkspaces()
{
    m_finding = true;
    m_store.setErrorMessage(std::nullopt);
    m_recoveryMessage.clear();
    emit changed();
    // Copies, since the admin can go on typing while the request waits.
    const QString email = m_email.trimmed();
    const QString password = m_password;
    const quint64 edit = m_credentialsEdit;
    const AdminMailService service = m_store.service();
    // The model can be destroyed during the wait. The pointer is then null, and no member may be
    // touched after that.
    QPointer<AdminWorkspaceModel> self(this);

    std::optional<QList<AdminWorkspaceChoice>> found;
    // Carries the failure out of the catch block, so that one test of self covers both outcomes.
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<AdminWorkspaceChoice>> asking = service.workspaces(email, password);
        found = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Reset for an outdated answer too, or the search button would stay disabled.
    m_finding = false;
    // The admin changed what was checked: this answer is for other credentials.
    if (edit == m_credentialsEdit) {
        if (failure) {
            m_store.setErrorMessage(userMessage(failure));
        } else {
            m_choices = *found;
            // An answer with no workspaces is shown as an error, and the view stays at step 1.
            if (m_choices.isEmpty())
                m_store.setErrorMessage(noWorkspacesSentence);
        }
    }
    emit changed();
}

// The id is taken by value because the coroutine can outlast the caller's string.
QCoro::Task<void> AdminWorkspaceModel::openWorkspace(QString membershipID)
{
    const QString email = m_email.trimmed();
    const QString password = m_password;
    m_recoveryMessage.clear();
    m_store.setErrorMessage(std::nullopt);
    emit changed();
    QPointer<AdminWorkspaceModel> self(this);
    QCoro::Task<void> opening = m_store.signIn(email, password, membershipID);
    co_await opening;
    // signIn() returns no result, so the presence of a workspace tells success. After a failure
    // the password and choices remain for another try. Testing self first keeps m_store from being
    // read on a destroyed model.
    if (!self || !m_store.workspace())
        co_return;
    // The setter also drops the choices and signals the change, but returns early if the password
    // is already empty; clearChoices() covers that case.
    setPassword(QString());
    clearChoices();
}

// Keeps the e-mail and drops the rest. The members are cleared directly, so that the model's own
// signal comes once, after everything is reset.
void AdminWorkspaceModel::useDifferentSignIn()
{
    m_choices.clear();
    m_password.clear();
    ++m_credentialsEdit;
    m_recoveryMessage.clear();
    m_store.setErrorMessage(std::nullopt);
    emit changed();
}

QCoro::Task<void> AdminWorkspaceModel::requestPasswordReset()
{
    m_recovering = true;
    m_recoveryMessage.clear();
    m_store.setErrorMessage(std::nullopt);
    emit changed();
    const AdminMailService service = m_store.service();
    const QString email = m_email;
    QPointer<AdminWorkspaceModel> self(this);

    // Holds either the service's message or the text of a failure; both appear in the recovery
    // line and not as the store's error.
    QString outcome;
    try {
        QCoro::Task<RecoveryResult> asking = service.request<RecoveryResult>(
            QStringLiteral("session/forgot-password"), QByteArrayLiteral("POST"), std::nullopt,
            AdminMailService::Body{{QStringLiteral("email"), email}}, {});
        outcome = (co_await asking).message;
    } catch (...) {
        outcome = userMessage(std::current_exception());
    }
    if (!self)
        co_return;
    m_recoveryMessage = outcome;
    m_recovering = false;
    emit changed();
}

// --- Session guard ---

void AdminWorkspaceModel::clearPrivateState()
{
    m_password.clear();
    // Keeps a search still under way from bringing choices back after the clearing.
    ++m_credentialsEdit;
    m_draft.clear();
    m_recipient.clear();
    m_subject.clear();
    m_choices.clear();
    m_selectedMessageID.reset();
    m_composing = false;
    m_unsent.reset();
    emit changed();
}

// Clears first, so the private text is gone before anything reacts to the store. If the store then
// reports the loss of its workspace, a second clearing changes nothing more.
void AdminWorkspaceModel::signOut()
{
    clearPrivateState();
    m_store.signOut();
}

// The order matters: a logout started by signOut() has to be under way before the wait begins.
void AdminWorkspaceModel::signOutBeforeQuit(std::chrono::milliseconds limit)
{
    signOut();
    waitForLogouts(limit);
}

void AdminWorkspaceModel::waitForLogouts(std::chrono::milliseconds limit)
{
    AdminLogoutsUnderWay &underWay = AdminLogoutsUnderWay::shared();
    // With nothing under way there may be no allEnded signal, and the loop would run for the whole
    // limit.
    if (underWay.count() == 0)
        return;
    // The program's event loop has already ended: this short loop lets the logouts go out
    // and be answered, and the limit keeps a slow service from holding up the exit.
    QEventLoop loop;
    QObject::connect(&underWay, &AdminLogoutsUnderWay::allEnded, &loop, &QEventLoop::quit);
    // With the loop as context object, a timer still pending when the logouts end early is dropped
    // together with the loop.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
}

void AdminWorkspaceModel::applyScenePhase(ScenePhase phase)
{
    switch (phase) {
    case ScenePhase::active:
        // Checks at once on return instead of waiting for the next round of runAccessChecks().
        startTask(m_store.verifyAccess());
        break;
    case ScenePhase::background:
        // Without a workspace nothing is cleared, so credentials half typed on the sign-in screen
        // survive a switch to the background.
        if (m_store.workspace())
            signOut();
        break;
    case ScenePhase::inactive:
        break;
    }
}

// Sleeps before each check, so the first comes one interval after the start, and the next interval
// begins only when a check has ended. The clock is held by reference and must outlive the task.
QCoro::Task<void> AdminWorkspaceModel::runAccessChecks(Clock &clock, StopToken stop)
{
    QPointer<AdminWorkspaceModel> self(this);
    while (!stop.stopRequested()) {
        try {
            QCoro::Task<void> sleeping = clock.sleep(accessCheckInterval, stop);
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return;
        }
        // The model may have gone or a stop may have come during the sleep, so both are tested
        // before m_store is read.
        if (!self || stop.stopRequested())
            co_return;
        if (m_store.workspace()) {
            QCoro::Task<void> checking = m_store.verifyAccess();
            co_await checking;
            // The check is a second wait, so the model's life has to be tested again.
            if (!self)
                co_return;
        }
    }
}

void AdminWorkspaceModel::workspacePresenceChanged()
{
    const bool has = m_store.workspace().has_value();
    // Only a step between having and not having a workspace counts; a signal while one stays open
    // leaves the draft alone.
    if (has != m_hadWorkspace) {
        // Stored before the clearing, which emits changed: a listener that leads back here must
        // find the new state.
        m_hadWorkspace = has;
        if (!has)
            clearPrivateState();
    }
    emit changed();
}

} // namespace pelmar
