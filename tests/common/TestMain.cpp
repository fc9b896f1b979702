// Shared main() of every test binary: a QApplication on the offscreen platform.
// ctest runs binaries without the test environment, so the defaults are set here.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestMainHooks.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    // Every test binary gets its own private home so nothing touches the user's real
    // data folder, settings or runtime directory.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/pelmar-test-XXXXXX"));
    if (!qEnvironmentVariableIsSet("PELMAR_TEST_KEEP_ENV")) {
        const QString root = scratch.path();
        QDir().mkpath(root + QStringLiteral("/runtime"));
        ::chmod(QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 0700);
        if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
        // Never the user's own session bus (and keyring); no bus at all unless a test
        // brings one (the keyring fixture's tests do).
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + root + QStringLiteral("/no-session-bus")));
    }
    // The web engine refuses to start as root without this; tests only, never the app.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    pelmar::test::runBeforeApplicationHooks();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PelmarTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
