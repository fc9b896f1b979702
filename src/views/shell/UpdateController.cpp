// Update checks on the GUI thread: automatic checks sleep on the injected clock between
// passes; a user-initiated check reports its outcome for the program to show.
#include "views/shell/UpdateController.h"

#include <QDesktopServices>
#include <QPointer>

namespace pelmar {

// Runs update checks through an updater it owns, which may be null, and keeps the last found
// version with its download page. Automatic passes and user checks both store results through
// setFound() and share one stop source. Views listen to changed() and read the getters again; a
// user check also reports its outcome in a signal of its own. Preview builds start neither kind of
// check.
UpdateController::UpdateController(std::unique_ptr<SoftwareUpdater> updater, BuildInfo build, QObject *parent)
    : QObject(parent)
    , m_updater(std::move(updater))
    , m_build(std::move(build))
{
}

UpdateController::~UpdateController()
{
    // Asks the automatic loop and a pending user check to stop; callbacks that still arrive find
    // their QPointer empty.
    m_stop.requestStop();
}

QString UpdateController::versionText(const QString &shortVersion, const std::optional<QString> &buildVersion)
{
    const QString base = shortVersion.isEmpty() ? QStringLiteral("Unknown") : shortVersion;
    // Versions "1.4" and "210" give "1.4 (210)", equal ones give just "1.4", and an empty short
    // version with "210" gives "Unknown (210)".
    if (buildVersion && *buildVersion != shortVersion)
        return base + QStringLiteral(" (") + *buildVersion + QStringLiteral(")");
    return base;
}

QString UpdateController::currentVersion() const
{
    return versionText(m_build.shortVersion, m_build.buildVersion);
}

bool UpdateController::automaticChecksEnabled() const
{
    return !m_build.isPreviewBuild && m_updater && m_updater->automaticallyChecksForUpdates();
}

void UpdateController::setAutomaticChecksEnabled(bool on)
{
    if (!m_build.isPreviewBuild && m_updater)
        m_updater->setAutomaticallyChecksForUpdates(on);
    // Sent even when the request was ignored, so a view that reads the getter again shows the real
    // state.
    emit changed();
}

bool UpdateController::automaticDownloadsEnabled() const
{
    return false;
}

void UpdateController::setAutomaticDownloadsEnabled(bool)
{
    emit changed();
}

bool UpdateController::automaticDownloadsAllowed() const
{
    return !m_build.isPreviewBuild && m_updater && m_updater->allowsAutomaticUpdates();
}

std::optional<Date> UpdateController::lastCheckDate() const
{
    return m_updater ? m_updater->lastUpdateCheckDate() : std::nullopt;
}

void UpdateController::start()
{
    if (m_build.isPreviewBuild || !m_updater || !m_updater->isConfigured())
        return;
    QPointer<UpdateController> self(this);
    startTask(m_updater->runAutomaticChecks(
                  [self](const std::optional<UpdateItem> &item, const std::exception_ptr &error) {
                      // A failed automatic check keeps what an earlier check found.
                      if (self && !error)
                          self->setFound(item);
                      // The pointer is tested again because setFound() emits changed(), and a slot
                      // may have deleted the controller.
                      if (self)
                          emit self->changed();
                  },
                  m_stop.token()));
}

void UpdateController::checkForUpdatesNow()
{
    if (m_build.isPreviewBuild || m_isChecking)
        return;
    startTask(runUserCheck());
}

QCoro::Task<void> UpdateController::runUserCheck()
{
    QPointer<UpdateController> self(this);
    // Set before the first suspension, so a second click during the check is turned away.
    m_isChecking = true;
    emit changed();
    std::optional<QString> error;
    std::optional<UpdateItem> found;
    if (!m_updater) {
        error = QStringLiteral("Software updates are not set up in this build.");
    } else {
        try {
            auto checking = m_updater->check(m_stop.token());
            found = co_await checking;
        } catch (const CancelledError &) {
            // Leaves without touching a member, as the controller may already be gone.
            co_return;
        } catch (const Error &failure) {
            error = failure.message();
        }
    }
    if (!self)
        co_return;
    m_isChecking = false;
    // A failed check keeps the earlier find, while a successful one that finds nothing clears it.
    if (!error)
        setFound(found);
    emit changed();
    // A version means an update was found, an error text means failure, and neither means no
    // update was found.
    emit userCheckFinished(found ? std::optional<QString>(found->displayVersion) : std::nullopt, error);
}

void UpdateController::setFound(const std::optional<UpdateItem> &item)
{
    // Version and page change together before the signal, so listeners never see a mismatched
    // pair.
    if (item) {
        m_availableVersion = item->displayVersion;
        m_availableDownloadPage = item->downloadPage;
    } else {
        m_availableVersion.reset();
        m_availableDownloadPage.reset();
    }
    emit changed();
}

void UpdateController::openDownloadPage() const
{
    if (m_availableDownloadPage)
        QDesktopServices::openUrl(*m_availableDownloadPage);
}

} // namespace pelmar
