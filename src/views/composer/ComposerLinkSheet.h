// The Insert Link sheet of the composer: shown while the model's link editor is open,
// with the text to show, the address and the error line.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmar {

class ComposerModel;

class ComposerLinkSheet : public QDialog
{
    Q_OBJECT

public:
    // Window-modal over `parent`; opens and closes itself with the model's flag.
    ComposerLinkSheet(ComposerModel &model, QWidget *parent);

private:
    void sync();

    ComposerModel &m_model;
    QLineEdit *m_text = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_insert = nullptr;
};

} // namespace pelmar
