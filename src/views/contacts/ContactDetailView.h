// The Contacts mailbox's reader column: the selected contact with "New Message".
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace pelmar {

class ContentUnavailableView;
class MailStore;

class ContactDetailView : public QWidget
{
    Q_OBJECT
public:
    explicit ContactDetailView(MailStore &store, QWidget *parent = nullptr);

    QPushButton *newMessageButton() const { return m_newMessage; }

private:
    void refresh();
    void newMessage();

    MailStore &m_store;
    QStackedWidget *m_pages;
    ContentUnavailableView *m_empty;
    QWidget *m_detail;
    QLabel *m_name;
    QLabel *m_email;
    QPushButton *m_newMessage;
};

} // namespace pelmar
