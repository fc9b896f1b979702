// The admin window's detail column: the selected message as plain text (subject, sender,
// recipients, a read-only body) and one "Save" button per attachment.
#pragma once

#include "models/delegation/AdminMessage.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

#include <QFileDialog>
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;

namespace pelmar {

class AdminWorkspaceModel;
class SerialWorker;

class AdminMessageReader : public QWidget
{
    Q_OBJECT
public:
    AdminMessageReader(AdminWorkspaceModel &model, SerialWorker &fileWorker, QWidget *parent = nullptr);

    // The save panel while one is open (tests answer it).
    QFileDialog *savePanel() const { return m_savePanel; }

signals:
    // The save panel is open for a downloaded attachment.
    void savePanelOpened();
    // A save ended: written, or dropped (refused, cancelled, failed).
    void saveFinished(bool written);

private:
    void refresh();
    QCoro::Task<void> save(AdminMessage message, AdminAttachment attachment);

    AdminWorkspaceModel &m_model;
    SerialWorker &m_fileWorker;
    QStackedWidget *m_stack;
    QLabel *m_subject;
    QLabel *m_from;
    QLabel *m_to;
    QTextEdit *m_body;
    QVBoxLayout *m_attachmentBox;
    QList<QPushButton *> m_saveButtons;
    std::optional<AdminMessage> m_shown;
    QPointer<QFileDialog> m_savePanel;
};

} // namespace pelmar
