// The Save Template sheet: the name a template is saved under, proposed from the subject.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace pelmar {

class ComposerModel;

class ComposerTemplateSheet : public QDialog
{
    Q_OBJECT

public:
    // Window-modal over `parent`; opens and closes itself with the model's flag.
    ComposerTemplateSheet(ComposerModel &model, QWidget *parent);

signals:
    void saveRequested();

private:
    void sync();

    ComposerModel &m_model;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace pelmar
