// The invitation flow's rules and steps: requirement check, sign-in after the browser, the
// Google approval of each mailbox and the sending with a retry of the identical request.
#include "views/delegation/AdminInvitationFlow.h"

#include "services/account/AccountServiceError.h"
#include "stores/account/AccountStore.h"

#include <QPointer>

namespace pelmar {

namespace AdminInvitation {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a level is added. A value outside the enum gives an empty string.
QString levelTitle(AdminMailboxAccess level)
{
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
    return {};
}

QString levelDescription(AdminMailboxAccess level)
{
    switch (level) {
    case AdminMailboxAccess::none:
        return QStringLiteral("They cannot see this mailbox or any of its emails.");
    case AdminMailboxAccess::readOnly:
        return QStringLiteral("They can read emails and attachments. They cannot reply, send emails, or change anything.");
    case AdminMailboxAccess::readAndReply:
        return QStringLiteral("They can read emails and attachments and reply to existing emails. They cannot write new "
                              "emails, forward, organize, archive, or move messages to Trash.");
    case AdminMailboxAccess::manageMail:
        return QStringLiteral("They can read, reply, write new emails, forward, organize, archive, and move messages to "
                              "Trash. They cannot permanently delete messages.");
    }
    return {};
}

QList<MailAccount> listedAccounts(const QList<MailAccount> &accounts)
{
    QList<MailAccount> listed;
    for (const MailAccount &account : accounts) {
        if (!account.isDemo)
            listed.append(account);
    }
    return listed;
}

bool isShareable(const MailAccount &account)
{
    return account.provider == MailProvider::google;
}

// An account without an entry has no access, so a mailbox is shared only after a level was set for
// it.
AdminMailboxAccess levelOf(const AdminPermissionDraft &draft, const QString &accountID)
{
    return draft.mailboxAccess.value(accountID, AdminMailboxAccess::none);
}

// The result follows the order of the account list, not of the level map, and levels stored for
// accounts outside the list are ignored. nextConnection() relies on this order to walk the
// mailboxes from top to bottom.
QList<MailAccount> selectedAccounts(const QList<MailAccount> &accounts, const AdminPermissionDraft &draft)
{
    QList<MailAccount> selected;
    for (const MailAccount &account : accounts) {
        if (!account.isDemo && levelOf(draft, account.id) != AdminMailboxAccess::none)
            selected.append(account);
    }
    return selected;
}

namespace {
// Local accounts and hosted mailboxes carry different ids, so the address is what links them,
// compared without regard to case.
bool isHosted(const MailAccount &account, const AdminSetupStatus &setup)
{
    for (const AdminHostedMailbox &mailbox : setup.mailboxes) {
        if (mailbox.email.compare(account.email, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

// Gives the first selected account that is not hosted yet. With A hosted and B not, it gives B;
// once B is hosted as well, it gives nothing. Before any setup was loaded, no account counts as
// hosted, so the first selected one is returned.
std::optional<MailAccount> nextConnection(const QList<MailAccount> &accounts, const AdminPermissionDraft &draft,
                                          const std::optional<AdminSetupStatus> &setup)
{
    for (const MailAccount &account : selectedAccounts(accounts, draft)) {
        if (!setup || !isHosted(account, *setup))
            return account;
    }
    return std::nullopt;
}

// A light check for enabling the button, not a validation of the address: something must remain
// between outer spaces and tabs, and an @ must occur. For " @ " start stops at 1 and end at 2, so
// even that passes.
bool isAcceptableAdminAddress(const QString &typed)
{
    qsizetype start = 0;
    qsizetype end = typed.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(typed.at(start)))
        ++start;
    while (end > start && blank(typed.at(end - 1)))
        --end;
    return end > start && typed.contains(QLatin1Char('@'));
}

QString normalizedAdminAddress(const QString &typed)
{
    return typed.trimmed().toLower();
}

// Pairs each selected account with the id of its hosted mailbox. It is all or nothing: with three
// accounts selected and two of them hosted, the sizes differ and no grants are returned, so an
// invitation never goes out with fewer mailboxes than the owner chose.
std::optional<QList<AdminInvitationGrant>> grantsFor(const QList<MailAccount> &selected,
                                                     const AdminPermissionDraft &draft, const AdminSetupStatus &setup)
{
    QList<AdminInvitationGrant> grants;
    for (const MailAccount &account : selected) {
        for (const AdminHostedMailbox &mailbox : setup.mailboxes) {
            if (mailbox.email.compare(account.email, Qt::CaseInsensitive) == 0) {
                grants.append(AdminInvitationGrant{mailbox.id, levelOf(draft, account.id)});
                // One grant per account: a second mailbox with the same address would otherwise
                // add another and upset the size comparison below.
                break;
            }
        }
    }
    if (grants.isEmpty() || grants.size() != selected.size())
        return std::nullopt;
    return grants;
}

// The order of the checks is the order in which the owner has to solve things, and the first unmet
// one decides. With security ready, one mailbox unconnected and the setup not ready, the answer is
// the connection stage and not the setup's message, because connecting is something the owner can
// do here.
RequirementsDecision decideRequirements(const AdminSetupStatus &setup, const std::optional<MailAccount> &next)
{
    // An absent value differs from false: absent ends in a failure sentence, false leads to the
    // security stage. Testing it first also makes the dereference below valid.
    if (!setup.securityReady)
        return {std::nullopt, updateNeededSentence};
    if (!*setup.securityReady)
        return {Stage::security, std::nullopt};
    if (next)
        return {Stage::connection, std::nullopt};
    if (!setup.ready)
        return {std::nullopt, setup.message};
    return {Stage::send, std::nullopt};
}

std::optional<Stage> backTarget(Stage stage, bool hasAttempt)
{
    switch (stage) {
    case Stage::permissions:
        return Stage::person;
    case Stage::review:
        return Stage::permissions;
    case Stage::security:
    case Stage::connection:
        return Stage::review;
    case Stage::send:
        // Once a request exists, send() repeats it as it is. Going back would let the owner edit
        // an address or levels that the retry would not pick up.
        if (hasAttempt)
            return std::nullopt;
        return Stage::permissions;
    case Stage::person:
    case Stage::returnFromSecurity:
    case Stage::done:
        return std::nullopt;
    }
    return std::nullopt;
}

// The connection stage stays open while busy because it waits for an approval in the browser, and
// Back is how that wait is cancelled.
bool backEnabled(Stage stage, bool busy)
{
    return !busy || stage == Stage::connection;
}

bool closeEnabled(Stage stage, bool busy)
{
    return !busy || stage == Stage::connection;
}

QString sheetTitle(Stage stage)
{
    return stage == Stage::done ? QStringLiteral("Invitation sent") : QStringLiteral("Assign an admin");
}

QString progressText(Stage stage)
{
    return stage == Stage::connection ? QStringLiteral("Waiting for Google. You can go Back to cancel.")
                                      : QStringLiteral("Please wait\u2026");
}

QString sendButtonTitle(bool hasAttempt)
{
    return hasAttempt ? QStringLiteral("Retry this invitation") : QStringLiteral("Send invitation");
}

} // namespace AdminInvitation

// The network steps. Each holds the flow only through a guard: after every await it stops
// with a cancellation when the flow is gone or its operation was stopped.
struct AdminInvitationSteps
{
    using Guard = QPointer<AdminInvitationFlow>;

    // Belongs after each await and before the next use of the flow. The guard is tested first,
    // since the flow can be destroyed while a step is suspended.
    static void check(const Guard &self, const StopToken &stop)
    {
        if (!self)
            throw CancelledError();
        stop.throwIfStopped();
    }

    static QCoro::Task<void> loadRequirements(Guard self, StopToken stop)
    {
        QCoro::Task<AdminSetupStatus> asking = self->m_store.adminSetup();
        const AdminSetupStatus setup = co_await asking;
        check(self, stop);
        // applySetup() moves the stage or throws the failure sentence, which travels through the
        // awaiting steps to runOperation().
        self->applySetup(setup);
    }

    // Signs in with the typed password and then checks the requirements again. The password is
    // cleared on every path on which the flow survives the awaits and was not stopped during
    // sign-in, so a new attempt needs it typed again.
    static QCoro::Task<void> signInAgain(Guard self, StopToken stop, QString password)
    {
        AccountStore &store = self->m_store;
        // The store is referenced, not owned, so it gets a guard of its own: the flow being alive
        // after the await does not prove that the store is.
        QPointer<AccountStore> storeGuard(&store);
        QCoro::Task<void> signing = store.signIn(store.accountEmail().value_or(QString()), password);
        co_await signing;
        check(self, stop);
        if (!storeGuard)
            throw CancelledError();
        // Sign-in leaves its outcome in the store as an error message or a rejected flag, so both
        // are read here and turned into exceptions.
        if (const std::optional<QString> message = store.errorMessage()) {
            self->setPassword(QString());
            throw AccountServiceError::server(*message);
        }
        if (store.credentialsRejected()) {
            self->setPassword(QString());
            throw AccountServiceError::server(AdminInvitation::rejectedPasswordSentence);
        }
        // The failure is held back so that the password is cleared after success and failure
        // alike, and only then thrown on.
        std::exception_ptr failure;
        try {
            QCoro::Task<void> loading = loadRequirements(self, stop);
            co_await loading;
        } catch (...) {
            failure = std::current_exception();
        }
        if (self)
            self->setPassword(QString());
        if (failure)
            std::rethrow_exception(failure);
    }

    // Connects one mailbox per run. The reload afterwards decides what follows: with another
    // selected mailbox still unconnected the stage stays at connection and the next press handles
    // that one, otherwise the flow moves on.
    static QCoro::Task<void> connectGoogle(Guard self, StopToken stop, QString email)
    {
        QCoro::Task<void> connecting = self->m_store.connectHostedGoogle(email, stop);
        co_await connecting;
        check(self, stop);
        QCoro::Task<void> loading = loadRequirements(self, stop);
        co_await loading;
    }

    // The first press checks the requirements again and fixes the request; a press after a failed
    // sending finds the attempt and goes straight to sending it.
    static QCoro::Task<void> send(Guard self, StopToken stop)
    {
        if (!self->m_attempt) {
            QCoro::Task<void> loading = loadRequirements(self, stop);
            co_await loading;
            check(self, stop);
            // The fresh check may have moved the flow to security or connection. The owner then
            // continues from there, so this ends without an error and without a request.
            if (self->m_stage != AdminInvitation::Stage::send || !self->m_setup)
                co_return;
            const std::optional<QList<AdminInvitationGrant>> grants =
                AdminInvitation::grantsFor(self->selectedAccounts(), self->m_draft, *self->m_setup);
            if (!grants)
                throw AccountServiceError::server(AdminInvitation::notConnectedSentence);
            // Stored before sending, so a failure leaves the id, address and grants in place and
            // the retry carries the same id instead of creating a second invitation request.
            self->m_attempt = AdminInvitationRequest{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                     AdminInvitation::normalizedAdminAddress(self->m_draft.email),
                                                     *grants};
            emit self->changed();
        }
        // A copy in the coroutine's own frame, which stays valid if the flow is destroyed while
        // the request is under way.
        const AdminInvitationRequest request = *self->m_attempt;
        QCoro::Task<AdminInvitationReceipt> sending = self->m_store.inviteAdmin(request);
        co_await sending;
        check(self, stop);
        self->setStage(AdminInvitation::Stage::done);
    }
};

namespace {

// Runs one step and reports its end exactly once if the flow still exists. The parameters are
// taken by value so that the work and the stop source live in the coroutine's frame until the step
// is over, even after the flow has let go of them.
QCoro::Task<void> runOperation(QPointer<AdminInvitationFlow> self, QUuid token, std::shared_ptr<StopSource> source,
                               AdminInvitationFlow::Work work, std::function<void(QUuid, bool, std::exception_ptr)> finish)
{
    std::exception_ptr failure;
    try {
        source->token().throwIfStopped();
        QCoro::Task<void> step = work(source->token());
        co_await step;
    } catch (...) {
        // Every exception is caught, cancellations included; finishOperation() sorts out which of
        // them the owner gets to see.
        failure = std::current_exception();
    }
    // A sheet closed meanwhile is never written to.
    if (!self)
        co_return;
    finish(token, source->stopRequested(), failure);
}

} // namespace

AdminInvitationFlow::AdminInvitationFlow(QList<MailAccount> accounts, AdminPermissionDraft &draft, AccountStore &store,
                                         QObject *parent)
    : QObject(parent)
    , m_accounts(std::move(accounts))
    , m_draft(draft)
    , m_store(store)
{
}

// Only asks the step to stop and does not wait for it. The coroutine keeps its own share of the
// source and later finds its guard empty.
AdminInvitationFlow::~AdminInvitationFlow()
{
    if (m_operation)
        m_operation->requestStop();
}

QList<MailAccount> AdminInvitationFlow::selectedAccounts() const
{
    return AdminInvitation::selectedAccounts(m_accounts, m_draft);
}

std::optional<MailAccount> AdminInvitationFlow::nextConnection() const
{
    return AdminInvitation::nextConnection(m_accounts, m_draft, m_setup);
}

void AdminInvitationFlow::setAdminEmail(const QString &typed)
{
    if (m_draft.email == typed)
        return;
    m_draft.email = typed;
    emit changed();
}

void AdminInvitationFlow::setLevel(const QString &accountID, AdminMailboxAccess level)
{
    m_draft.mailboxAccess.insert(accountID, level);
    emit changed();
}

void AdminInvitationFlow::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit changed();
}

void AdminInvitationFlow::setManaging(bool managing)
{
    if (m_managing == managing)
        return;
    m_managing = managing;
    emit changed();
}

void AdminInvitationFlow::setHelp(std::optional<QString> title)
{
    if (m_help == title)
        return;
    m_help = std::move(title);
    emit changed();
}

bool AdminInvitationFlow::canChooseMailboxAccess() const
{
    return !m_busy && AdminInvitation::isAcceptableAdminAddress(m_draft.email);
}

bool AdminInvitationFlow::canReviewInvitation() const
{
    return !m_busy && !selectedAccounts().isEmpty();
}

bool AdminInvitationFlow::canContinueWithInvitation() const
{
    return !m_busy && !m_password.isEmpty();
}

// Help belongs to the stage it was opened on, so it closes with the move. Staying on the same
// stage changes nothing and sends no signal.
void AdminInvitationFlow::setStage(Stage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    m_help.reset();
    emit changed();
}

void AdminInvitationFlow::chooseMailboxAccess()
{
    if (m_stage == Stage::person && canChooseMailboxAccess())
        setStage(Stage::permissions);
}

void AdminInvitationFlow::reviewInvitation()
{
    if (m_stage == Stage::permissions && canReviewInvitation())
        setStage(Stage::review);
}

// The target is worked out before anything is touched, so a refused Back leaves a running step
// alone. From a busy connection stage it stops the wait for Google, clears the error and lands on
// review.
void AdminInvitationFlow::back()
{
    const std::optional<Stage> target = AdminInvitation::backTarget(m_stage, m_attempt.has_value());
    if (!target || !AdminInvitation::backEnabled(m_stage, m_busy))
        return;
    cancelOperation();
    m_error.clear();
    m_stage = *target;
    m_help.reset();
    emit changed();
}

void AdminInvitationFlow::cancelOperation()
{
    // A fresh id that no step holds makes the result of the stopped step stale, so it is dropped
    // even if the step finishes in spite of the stop request.
    m_operationID = QUuid::createUuid();
    if (m_operation) {
        m_operation->requestStop();
        m_operation.reset();
    }
    m_busy = false;
    emit changed();
}

// Starts a step as the current operation. Busy flag, token and source are all set before the task
// starts, so a step that ends at once already finds its token current. Callers check m_busy first.
void AdminInvitationFlow::run(Work work)
{
    m_busy = true;
    m_error.clear();
    const QUuid token = QUuid::createUuid();
    m_operationID = token;
    // An older step is not stopped here: its token is simply no longer current.
    auto source = std::make_shared<StopSource>();
    m_operation = source;
    emit changed();
    QPointer<AdminInvitationFlow> self(this);
    startTask(runOperation(self, token, source, std::move(work),
                           [self](QUuid finished, bool stopped, std::exception_ptr failure) {
                               if (self)
                                   self->finishOperation(finished, stopped, failure);
                           }));
}

void AdminInvitationFlow::finishOperation(const QUuid &token, bool stopped, std::exception_ptr failure)
{
    // Only the current operation may change the state. If step A was cancelled and step B started,
    // A's late end carries the old token and must not clear B's busy flag or show A's error.
    if (token != m_operationID)
        return;
    // A cancellation is what the owner asked for, so it ends the step without an error text.
    if (failure && !stopped && !isCancellation(failure))
        m_error = userMessage(failure);
    m_busy = false;
    m_operation.reset();
    emit changed();
}

void AdminInvitationFlow::applySetup(const AdminSetupStatus &setup)
{
    // Stored before the decision because nextConnection() reads m_setup. With the old status, a
    // mailbox connected a moment ago would be asked for again.
    m_setup = setup;
    emit changed();
    const AdminInvitation::RequirementsDecision decision = AdminInvitation::decideRequirements(setup, nextConnection());
    if (decision.failure)
        throw AccountServiceError::server(*decision.failure);
    setStage(*decision.stage);
}

void AdminInvitationFlow::checkRequirements()
{
    if (m_busy)
        return;
    QPointer<AdminInvitationFlow> self(this);
    run([self](StopToken stop) { return AdminInvitationSteps::loadRequirements(self, stop); });
}

// Starts no operation: the passkey is set up outside the flow, which therefore just moves to the
// stage where the owner returns and enters the password.
void AdminInvitationFlow::saveMyPasskey()
{
    if (m_busy)
        return;
    m_store.openOwnerSecurity();
    setStage(Stage::returnFromSecurity);
}

void AdminInvitationFlow::reopenBrowserSetup()
{
    m_store.openOwnerSecurity();
}

void AdminInvitationFlow::continueWithInvitation()
{
    if (m_stage != Stage::returnFromSecurity || !canContinueWithInvitation())
        return;
    QPointer<AdminInvitationFlow> self(this);
    // Copied, because the step clears m_password while it is still running.
    const QString password = m_password;
    run([self, password](StopToken stop) { return AdminInvitationSteps::signInAgain(self, stop, password); });
}

void AdminInvitationFlow::continueToGoogle()
{
    const std::optional<MailAccount> account = nextConnection();
    if (m_stage != Stage::connection || m_busy || !account)
        return;
    QPointer<AdminInvitationFlow> self(this);
    const QString email = account->email;
    run([self, email](StopToken stop) { return AdminInvitationSteps::connectGoogle(self, stop, email); });
}

// Serves both the first sending and the retry. A failed sending leaves the stage at send, so this
// check lets the next press through.
void AdminInvitationFlow::send()
{
    if (m_stage != Stage::send || m_busy)
        return;
    QPointer<AdminInvitationFlow> self(this);
    run([self](StopToken stop) { return AdminInvitationSteps::send(self, stop); });
}

} // namespace pelmar
