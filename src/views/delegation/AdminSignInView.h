// The admin window's sign-in screen: step 1 (find the workspaces an e-mail and password
// open, forgotten password), step 2 (open one of them).
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class AdminWorkspaceModel;

class AdminSignInView : public QWidget
{
    Q_OBJECT
public:
    explicit AdminSignInView(AdminWorkspaceModel &model, QWidget *parent = nullptr);

private:
    void refresh();
    void rebuildChoices();

    AdminWorkspaceModel &m_model;
    QWidget *m_stepOne;
    QWidget *m_stepTwo;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QPushButton *m_find;
    QPushButton *m_forgot;
    QLabel *m_recovery;
    QLabel *m_prompt;
    QPushButton *m_different;
    QVBoxLayout *m_choiceBox;
    QList<QPushButton *> m_openButtons;
    QStringList m_shownChoices;
};

} // namespace pelmar
