// Process entry: one instance per session, then the application and its first main window.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "app/SingleInstance.h"
#include "views/shell/PelmarIcons.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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
    if (instance.claim() == pelmar::SingleInstance::Outcome::activatedOther)
        return 0;

    pelmar::PelmarApp application;
    pelmarApp = &application;
    application.openMainWindow();
    return app.exec();
}
