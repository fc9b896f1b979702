// Process entry: one instance per session, then the application and its first main window.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "app/SingleInstance.h"
#include "platform/AllocatorPolicy.h"
#include "views/reader/MessageBodyScheme.h"
#include "views/shell/PelmarIcons.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char *argv[])
{
    pelmar::applyAllocatorPolicy();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Message bodies load through our own scheme, which the web engine only accepts
    // when it is registered before the application exists.
    pelmar::registerMessageBodyScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmar"));
    QApplication::setOrganizationName(QStringLiteral("Pelmar"));
    QApplication::setApplicationVersion(QStringLiteral(PELMAR_VERSION));
    // The desktop entry's name; also the D-Bus name and the notification application name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillmere.Pelmar"));
    QApplication::setWindowIcon(pelmar::PelmarIcons::applicationIcon());

    QPointer<pelmar::PelmarApp> pelmarApp;
    pelmar::SingleInstance instance([&pelmarApp] {
        if (pelmarApp)
            pelmarApp->showMainWindow();
    });
    if (const std::optional<int> status = instance.claimOrExitStatus())
        return *status;

    pelmar::PelmarApp application;
    pelmarApp = &application;
    application.openMainWindow();
    return app.exec();
}
