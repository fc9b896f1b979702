// Process entry: creates the application and its main window.
// The window stays empty until the application shell is built on top of the stores.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmar"));
    QApplication::setOrganizationName(QStringLiteral("Pelmar"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pelmar"));
    window.resize(1240, 760);
    window.show();
    return app.exec();
}
