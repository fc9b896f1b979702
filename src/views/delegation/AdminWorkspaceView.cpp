// The admin workspace content and its session guard. Any way the window goes (closed,
// minimised, hidden, the session locked, the program quitting) the admin is signed out and
// the private fields are emptied; the access-check loop ends with the view.
#include "views/delegation/AdminWorkspaceView.h"

#include "platform/DesktopSessionLock.h"
#include "platform/SerialWorker.h"
#include "platform/SystemClock.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminComposerSheet.h"
#include "views/delegation/AdminSignInView.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/delegation/AdminWorkspaceScreen.h"
#include "views/delegation/ScenePhaseSource.h"
#include "views/shell/Alerts.h"
#include "views/shell/BusyIndicator.h"
#include "views/shell/WindowSheet.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pelmar {

AdminWorkspaceView::AdminWorkspaceView()
    : AdminWorkspaceView(Dependencies{})
{
}

AdminWorkspaceView::AdminWorkspaceView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("adminWorkspaceView"));
    if (dependencies.clock) {
        m_clock = dependencies.clock;
    } else {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    m_fileWorker = std::make_unique<SerialWorker>(QStringLiteral("AdminAttachmentFiles"));
    m_store = std::make_unique<AdminWorkspaceStore>(dependencies.service ? *dependencies.service : AdminMailService());
    m_model = std::make_unique<AdminWorkspaceModel>(*m_store);
    setMinimumSize(minimumContentWidth, minimumContentHeight);

    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_screens = new QStackedWidget(this);
    m_signInScreen = new AdminSignInView(*m_model, m_screens);
    m_workspaceScreen = new AdminWorkspaceScreen(*m_model, *m_fileWorker, m_screens);
    m_screens->addWidget(m_signInScreen);
    m_screens->addWidget(m_workspaceScreen);
    box->addWidget(m_screens, 1);

    // Status strip: the store's error (selectable, red) and a small progress indicator.
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("adminStatusStrip"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    m_status = new QLabel(strip);
    m_status->setObjectName(QStringLiteral("adminStatusMessage"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setContentsMargins(8, 8, 8, 8);
    QPalette red = m_status->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_status->setPalette(red);
    row->addWidget(m_status);
    m_progress = new BusyIndicator(strip);
    m_progress->setObjectName(QStringLiteral("adminStatusProgress"));
    m_progress->setContentsMargins(4, 4, 4, 4);
    row->addWidget(m_progress);
    row->addStretch();
    box->addWidget(strip);

    m_composer = new WindowSheet(
        this, [this]() -> std::optional<QString> {
            return m_model->composing() ? std::optional(QStringLiteral("composer")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new AdminComposerSheet(*m_model, anchor); },
        [this] { m_model->cancelCompose(); });

    connect(m_workspaceScreen, &AdminWorkspaceScreen::signOutRequested, m_model.get(), &AdminWorkspaceModel::signOut);
    connect(m_model.get(), &AdminWorkspaceModel::changed, this, &AdminWorkspaceView::refresh);
    // Quitting ends the session at the service too, within a short limit. The quit may
    // have closed the window first, whose sign-out then already sent the logout: it is
    // waited for all the same.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_model->signOutBeforeQuit(quitLogoutLimit); });
    if (dependencies.phaseSource) {
        m_phaseInjected = true;
        attachPhaseSource(dependencies.phaseSource);
    }
    m_lock = dependencies.sessionLock;
    refresh();
}

AdminWorkspaceView::~AdminWorkspaceView()
{
    stopAccessChecks();
    delete m_trashConfirmation.data();
    delete m_composer;
    m_composer = nullptr;
    // A window torn down without closing (the program ending) still ends the session.
    if (m_store->workspace())
        m_model->signOut();
    // The screens refer to the model: they go before it.
    delete m_screens;
    m_model.reset();
    m_store.reset();
}

QWidget *AdminWorkspaceView::composerSheet() const { return m_composer ? m_composer->dialog() : nullptr; }

void AdminWorkspaceView::attachPhaseSource(ScenePhaseSource *source)
{
    m_phaseSource = source;
    connect(source, &ScenePhaseSource::phaseChanged, m_model.get(), &AdminWorkspaceModel::applyScenePhase);
}

void AdminWorkspaceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_phaseSource && !m_phaseInjected) {
        if (!m_lock)
            m_lock = new DesktopSessionLock(this);
        attachPhaseSource(new WindowScenePhaseSource(window(), m_lock, this));
    }
    startAccessChecks();
}

void AdminWorkspaceView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window is the phase rule's business; a window that closes or is hidden
    // by the program leaves the screen, and the admin is signed out.
    if (event->spontaneous())
        return;
    stopAccessChecks();
    m_model->signOut();
}

void AdminWorkspaceView::startAccessChecks()
{
    if (m_accessChecks)
        return;
    m_accessChecks.emplace();
    startTask(m_model->runAccessChecks(*m_clock, m_accessChecks->token()));
}

void AdminWorkspaceView::stopAccessChecks()
{
    if (!m_accessChecks)
        return;
    m_accessChecks->requestStop();
    m_accessChecks.reset();
}

void AdminWorkspaceView::syncTrashConfirmation()
{
    if (m_model->confirmTrash() && !m_trashConfirmation) {
        QPointer<AdminWorkspaceModel> model(m_model.get());
        m_trashConfirmation = showAlert(
            m_workspaceScreen, QStringLiteral("Move this message to Trash?"), QString(),
            {AlertButton{QStringLiteral("Move to Trash"), AlertButton::Role::destructive,
                         [model] {
                             if (model)
                                 startTask(model->perform(QStringLiteral("trash")));
                         },
                         QStringLiteral("moveToTrashButton")},
             AlertButton{QStringLiteral("Cancel"), AlertButton::Role::cancel, {}, QStringLiteral("cancelTrashButton")}});
        connect(m_trashConfirmation, &QDialog::finished, m_model.get(), [this] { m_model->setConfirmTrash(false); });
    } else if (!m_model->confirmTrash() && m_trashConfirmation) {
        m_trashConfirmation->close();
    }
}

void AdminWorkspaceView::refresh()
{
    const bool workspace = m_store->workspace().has_value();
    m_screens->setCurrentWidget(workspace ? static_cast<QWidget *>(m_workspaceScreen) : m_signInScreen);
    const std::optional<QString> &error = m_store->errorMessage();
    m_status->setText(error.value_or(QString()));
    m_status->setVisible(error.has_value());
    m_progress->setVisible(m_model->statusBusy());
    if (m_composer)
        m_composer->sync();
    syncTrashConfirmation();
}

} // namespace pelmar
