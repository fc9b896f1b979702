// Whether the web engine can show message bodies in this process, and the one line the
// reader shows when it cannot or when a body's web page process ends under it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWebEnginePage>

#include <optional>

namespace pelmar {

class MessageBodyEngine
{
public:
    // What decides whether the engine can start: the process's user and the ways the
    // engine's sandbox is switched off (its environment variable, its flags variable, or
    // the switches after "--webEngineArgs" on the command line).
    struct Launch
    {
        bool runsAsRoot = false;
        bool disableSandboxSet = false;                 // QTWEBENGINE_DISABLE_SANDBOX present
        std::optional<QByteArray> chromiumFlags;        // QTWEBENGINE_CHROMIUM_FLAGS, when present
        QStringList arguments;                          // the application's arguments
    };

    // The engine ends the whole process when asked to start as root with its sandbox on,
    // so the reader asks here before it makes its first page.
    static std::optional<QString> unavailableReason(const Launch &launch);
    // The same for this process, read afresh on each call.
    static std::optional<QString> unavailableReason();

    // The line shown over the text when a page's web process ended; nothing for a normal
    // end, which is the engine closing a page it no longer needs.
    static std::optional<QString> terminationReason(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
};

} // namespace pelmar
