// The Contacts mailbox's list column: search, "New Contact", the hint, and the account's
// contacts with their context menu; plus the sheet that adds a contact by hand.
#pragma once

#include "views/contacts/ContactsListModel.h"

#include <QDialog>
#include <QStyledItemDelegate>
#include <QWidget>

class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace pelmar {

class ContentUnavailableView;
class MailStore;
class WindowSheet;

// What "Add" of the sheet does, apart from the widgets.
struct AddContactModel
{
    // "Add" is enabled only once the e-mail text holds more than white space.
    static bool canAdd(const QString &email);
    // Adds through the store; true when the sheet should close. Without a selected account
    // nothing happens and the sheet stays open; a rejected address leaves the store's error.
    static bool add(MailStore &store, const QString &name, const QString &email);
};

class ContactRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class AddContactView : public QDialog
{
    Q_OBJECT
public:
    AddContactView(MailStore &store, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *addButton() const { return m_add; }

private:
    void add();

    MailStore &m_store;
    QLineEdit *m_name;
    QLineEdit *m_email;
    QPushButton *m_add;
};

class ContactsView : public QWidget
{
    Q_OBJECT
public:
    explicit ContactsView(MailStore &store, QWidget *parent = nullptr);
    ~ContactsView() override;

    QString navigationTitle() const;
    const ContactsListModel &model() const { return m_model; }
    QListView *listView() const { return m_list; }
    bool isAddingContact() const { return m_isAddingContact; }
    void setAddingContact(bool adding);
    WindowSheet *addSheet() const { return m_addSheet; }
    // The context menu of one row, not yet shown.
    QMenu *contextMenuForRow(int row);

signals:
    void navigationTitleChanged(const QString &title);

private:
    void refresh();
    void selectFromStore();
    void copyEmail(const MailContact &contact);

    MailStore &m_store;
    ContactsListModel m_model;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QPushButton *m_newContact;
    QStackedWidget *m_content;
    ContentUnavailableView *m_noAccount;
    ContentUnavailableView *m_noContacts;
    ContentUnavailableView *m_noMatches;
    QListView *m_list;
    WindowSheet *m_addSheet;
    bool m_isAddingContact = false;
    bool m_syncingSelection = false;
};

} // namespace pelmar
