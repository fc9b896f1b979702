// The strip at the main window's bottom edge: the preview-build notice, or the found
// version with a button that opens its download page; nothing (and no room) otherwise.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace pelmar {

class UpdateController;

class UpdateAvailableBanner : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateAvailableBanner(UpdateController &updates, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    UpdateController &m_updates;
    QWidget *m_previewRow;
    QWidget *m_updateRow;
    QLabel *m_updateText;
};

} // namespace pelmar
