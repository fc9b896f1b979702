// A main window ("main" group): the themed root over the update banner, the window chrome
// probe, and the menu commands of the application.
#pragma once

#include <QMainWindow>

class QUndoStack;

namespace pelmar {

class MainWindowRootView;
class PelmarApp;
class UpdateAvailableBanner;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 760;
    // After the store's start-up, the pause before the web engine is started for the reader.
    static constexpr int engineWarmUpDelayMs = 500;

    explicit MainWindow(PelmarApp &app, QWidget *parent = nullptr);
    ~MainWindow() override;

    MainWindowRootView *root() const { return m_root; }
    UpdateAvailableBanner *updateBanner() const { return m_banner; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();

    PelmarApp &m_app;
    MainWindowRootView *m_root;
    UpdateAvailableBanner *m_banner;
    QUndoStack *m_undoStack = nullptr;
};

} // namespace pelmar
