// The Schedule Send sheet: the moment to send at, never earlier than the present, and the
// Schedule button that hands the message to the store.
#pragma once

#include <QDialog>

class QDateTimeEdit;

namespace pelmar {

class ComposerModel;

class ComposerScheduleSheet : public QDialog
{
    Q_OBJECT

public:
    // Window-modal over `parent`; opens and closes itself with the model's flag.
    ComposerScheduleSheet(ComposerModel &model, QWidget *parent);

signals:
    void scheduleRequested();

private:
    void sync();

    ComposerModel &m_model;
    QDateTimeEdit *m_sendAt = nullptr;
};

} // namespace pelmar
