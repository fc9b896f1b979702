// The one owner of software updates in the running program: starts the automatic checks,
// publishes the version a check found, and answers the menu command, the update banner
// and the settings pane. Preview builds never check.
#pragma once

#include "platform/Async.h"
#include "platform/Date.h"
#include "platform/SoftwareUpdater.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelmar {

class UpdateController : public QObject
{
    Q_OBJECT
public:
    struct BuildInfo
    {
        bool isPreviewBuild = false;
        QString shortVersion;               // empty: "Unknown"
        std::optional<QString> buildVersion;
    };

    // `updater` may be null (updates not set up in this build): checks then report that.
    UpdateController(std::unique_ptr<SoftwareUpdater> updater, BuildInfo build, QObject *parent = nullptr);
    ~UpdateController() override;

    bool isPreviewBuild() const { return m_build.isPreviewBuild; }
    // "0.2.0", or "0.2.0 (57)" when the build version differs.
    QString currentVersion() const;
    static QString versionText(const QString &shortVersion, const std::optional<QString> &buildVersion);

    std::optional<QString> availableVersion() const { return m_availableVersion; }
    std::optional<QUrl> availableDownloadPage() const { return m_availableDownloadPage; }
    bool isChecking() const { return m_isChecking; }

    // Off in a preview build; writing there changes nothing. Every write announces changed().
    bool automaticChecksEnabled() const;
    void setAutomaticChecksEnabled(bool on);
    // Always off: Pelmar never downloads or installs an update itself, so there is no
    // setting to keep. The write only announces changed(), so a toggle snaps back.
    bool automaticDownloadsEnabled() const;
    void setAutomaticDownloadsEnabled(bool on);
    bool automaticDownloadsAllowed() const;
    // Read from the updater in every build, preview builds included.
    std::optional<Date> lastCheckDate() const;

    // Starts the automatic checks (outside preview builds, when updates are set up).
    void start();
    // A user-initiated check; its outcome is announced by userCheckFinished. Does nothing
    // in a preview build or while a check runs.
    void checkForUpdatesNow();
    // Opens the found version's download page in the browser; nothing is downloaded or run
    // by Pelmar itself.
    void openDownloadPage() const;

signals:
    void changed();
    // After a user-initiated check: the found version (none: up to date) or the error text.
    void userCheckFinished(std::optional<QString> foundVersion, std::optional<QString> error);

private:
    void setFound(const std::optional<UpdateItem> &item);
    QCoro::Task<void> runUserCheck();

    std::unique_ptr<SoftwareUpdater> m_updater;
    BuildInfo m_build;
    std::optional<QString> m_availableVersion;
    std::optional<QUrl> m_availableDownloadPage;
    bool m_isChecking = false;
    StopSource m_stop;
};

} // namespace pelmar
