// The engine's start-up condition as the engine itself reads it, and the reason lines of
// the reader's text fallback.
#include "views/reader/MessageBodyEngine.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <unistd.h>

namespace pelmar {

namespace {

// Switches may be written with one or two dashes and may carry a value.
bool namesNoSandbox(const QString &argument)
{
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 2);
    else if (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    else
        return false;
    return name.section(QLatin1Char('='), 0, 0) == QLatin1String("no-sandbox");
}

} // namespace

std::optional<QString> MessageBodyEngine::unavailableReason(const Launch &launch)
{
    if (!launch.runsAsRoot || launch.disableSandboxSet)
        return std::nullopt;
    // The flags variable, when present, replaces the command line's engine switches.
    QStringList switches;
    if (launch.chromiumFlags) {
        switches = QString::fromLocal8Bit(*launch.chromiumFlags).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    } else {
        for (qsizetype i = 0; i < launch.arguments.size(); ++i) {
            if (launch.arguments.at(i).compare(QLatin1String("--webEngineArgs"), Qt::CaseInsensitive) == 0) {
                switches = launch.arguments.mid(i + 1);
                break;
            }
        }
    }
    for (const QString &argument : std::as_const(switches))
        if (namesNoSandbox(argument))
            return std::nullopt;
    return QStringLiteral("Shown as plain text: web content cannot run as the root user with its sandbox on.");
}

std::optional<QString> MessageBodyEngine::unavailableReason()
{
    Launch launch;
    // The engine checks the real user; the effective one is checked too, so a set-user-id
    // start is not let through.
    launch.runsAsRoot = ::getuid() == 0 || ::geteuid() == 0;
    launch.disableSandboxSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        launch.chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (QCoreApplication::instance())
        launch.arguments = QCoreApplication::arguments();
    return unavailableReason(launch);
}

std::optional<QString> MessageBodyEngine::terminationReason(QWebEnginePage::RenderProcessTerminationStatus status,
                                                            int exitCode)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return std::nullopt;
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("Shown as plain text: the web page process for this message crashed.");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("Shown as plain text: the web page process for this message was stopped.");
    case QWebEnginePage::AbnormalTerminationStatus:
        break;
    }
    return QStringLiteral("Shown as plain text: the web page process for this message failed (exit status %1).")
        .arg(exitCode);
}

} // namespace pelmar
