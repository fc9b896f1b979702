// The contact book of the selected account as the contacts list shows it, filtered by the
// search text; plus the texts of the list's empty states and title.
#pragma once

#include "models/MailContact.h"

#include <QAbstractListModel>
#include <QMetaObject>

namespace pelmar {

class MailStore;

class ContactsListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { ContactIDRole = Qt::UserRole + 1, ShownNameRole, EmailRole };

    explicit ContactsListModel(MailStore &store, QObject *parent = nullptr);

    // The trimmed name, or the address when the trimmed name is empty.
    static QString shownName(const MailContact &contact);
    // The account's book in its stored order, filtered by the trimmed search text; empty
    // while no account is selected.
    static QList<MailContact> filtered(const MailStore &store, const QString &searchText);
    static QString navigationTitle(const MailStore &store);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);

    const QList<MailContact> &contacts() const { return m_contacts; }
    std::optional<MailContact> contactAt(int row) const;
    int rowOf(const std::optional<QString> &contactID) const;

    // The empty state under the header: no account, no contacts, or no match.
    enum class Content { noAccount, list, noContacts, noMatches };
    Content content() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void reload();

signals:
    void contentChanged();

private:
    MailStore &m_store;
    QString m_searchText;
    QList<MailContact> m_contacts;
};

} // namespace pelmar
