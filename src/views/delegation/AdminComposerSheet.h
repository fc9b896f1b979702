// The admin composer sheet: reply, compose or forward, with the store's error in red and
// Send enabled again after a failed send (same request id).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pelmar {

class AdminWorkspaceModel;

class AdminComposerSheet : public QDialog
{
    Q_OBJECT
public:
    AdminComposerSheet(AdminWorkspaceModel &model, QWidget *parent);

private:
    void refresh();

    AdminWorkspaceModel &m_model;
    QLabel *m_title;
    QWidget *m_addressFields;
    QLabel *m_replyCaption;
    QLineEdit *m_recipient;
    QLineEdit *m_subject;
    QPlainTextEdit *m_draft;
    QLabel *m_error;
    QPushButton *m_send;
};

} // namespace pelmar
