// Main window root: starts the store's tasks when it first comes on screen (or, when the
// content asks for it, once the content has painted its first frame), presents the
// tour unless it was completed, and hands the onboarding controller down to every view.
#include "views/shell/MainWindowRootView.h"

#include "views/shell/Alerts.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/ViewEnvironment.h"
#include "views/shell/WelcomeTourView.h"
#include "views/shell/WindowSheet.h"

#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace pelmar {

MainWindowRootView::MainWindowRootView(OnboardingController &onboarding, UserDefaults &defaults,
                                       QList<StartTask> storeTasks, QWidget *parent)
    : QWidget(parent)
    , m_onboarding(onboarding)
    , m_defaults(defaults)
    , m_tasks(std::move(storeTasks))
{
    setObjectName(QStringLiteral("mainWindowRoot"));
    setMinimumSize(minimumContentWidth, minimumContentHeight);
    setEnvironmentObject(this, &m_onboarding);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("mainContent"));
    layout->addWidget(empty, 1);
    m_content = empty;

    m_tourSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            if (m_onboarding.isTourPresented())
                return QStringLiteral("welcomeTour");
            return std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new WelcomeTourView(m_onboarding, m_defaults, anchor); },
        [this] { m_onboarding.setTourPresented(false); });
    connect(&m_onboarding, &OnboardingController::tourPresentedChanged, m_tourSheet, &WindowSheet::sync);

    m_startDeadlineTimer = new QTimer(this);
    m_startDeadlineTimer->setSingleShot(true);
    connect(m_startDeadlineTimer, &QTimer::timeout, this, [this] {
        if (m_startPending)
            startWork();
    });
}

MainWindowRootView::~MainWindowRootView()
{
    m_tasks.stop();
}

void MainWindowRootView::setContent(QWidget *content)
{
    if (!content || content == m_content)
        return;
    auto *box = static_cast<QVBoxLayout *>(layout());
    if (m_content) {
        box->removeWidget(m_content);
        m_content->deleteLater();
    }
    content->setParent(this);
    box->addWidget(content, 1);
    m_content = content;
}

void MainWindowRootView::stopTasks()
{
    m_startPending = false;
    m_startDeadlineTimer->stop();
    m_tasks.stop();
}

void MainWindowRootView::holdStartUntilContentPainted()
{
    m_holdsStart = true;
    m_contentPainted = false;
}

void MainWindowRootView::contentPainted()
{
    if (m_contentPainted)
        return;
    m_contentPainted = true;
    if (!m_startPending)
        return;
    // Queued, so whatever else waits for the same frame (and the frame's own flush)
    // goes first.
    QPointer<MainWindowRootView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_startPending)
            self->startWork();
    });
}

void MainWindowRootView::startWork()
{
    m_startPending = false;
    m_startDeadlineTimer->stop();
    emit startingWork();
    m_tasks.start();
    if (m_account.bootstrap)
        startTask(m_account.bootstrap());
}

void MainWindowRootView::setAccountHooks(AccountHooks hooks)
{
    m_account = std::move(hooks);
    delete m_accountAlert;
    // Shown only once the account store has finished establishing the account, so a
    // failure of its start-up load appears after that load and not before.
    m_accountAlert = new AlertBinding(
        this, QStringLiteral("Pelmar Account"),
        [this]() -> std::optional<QString> {
            if (!m_account.errorMessage)
                return std::nullopt;
            if (m_account.isChecking && m_account.isChecking())
                return std::nullopt;
            return m_account.errorMessage();
        },
        [this] {
            if (m_account.clearError)
                m_account.clearError();
        });
    m_accountAlert->sync();
}

void MainWindowRootView::accountStateChanged()
{
    if (m_accountAlert)
        m_accountAlert->sync();
}

void MainWindowRootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from minimized: the content never left.
    if (event->spontaneous() && (m_tasks.isRunning() || m_startPending))
        return;
    if (m_holdsStart && !m_contentPainted) {
        if (!m_startPending) {
            m_startPending = true;
            m_startDeadlineTimer->start(m_startDeadline);
        }
    } else {
        startWork();
    }
    // Each time the content comes on screen the tour opens unless it was completed; queued
    // so the sheet opens over a window that is already shown.
    QPointer<MainWindowRootView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) {
            self->m_onboarding.presentTourIfNeeded();
            self->m_tourSheet->sync();
        }
    });
}

} // namespace pelmar
