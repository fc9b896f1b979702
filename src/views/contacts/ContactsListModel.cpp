// The contact book of the selected account as the contacts list shows it.
#include "views/contacts/ContactsListModel.h"

#include "stores/MailStore.h"
#include "views/shell/PlainToolTip.h"

namespace pelmar {

// Holds a filtered snapshot of the selected account's contacts and serves it as list rows. Store
// signals and new search text both lead to reload, which recomputes the rows, swaps them in if
// they differ and emits contentChanged. Row lookups read the snapshot, while content also asks the
// store whether an account is selected.
ContactsListModel::ContactsListModel(MailStore &store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    for (auto signal : {&MailStore::contactsByAccountChanged, &MailStore::selectedAccountIDChanged,
                        &MailStore::accountsChanged})
        connect(&store, signal, this, &ContactsListModel::reload);
    reload();
}

QString ContactsListModel::shownName(const MailContact &contact)
{
    // A name of nothing but spaces counts as missing, so the address stands in for it.
    const QString trimmed = contact.name.trimmed();
    return trimmed.isEmpty() ? contact.email : trimmed;
}

QList<MailContact> ContactsListModel::filtered(const MailStore &store, const QString &searchText)
{
    const std::optional<QString> accountID = store.selectedAccountID();
    if (!accountID)
        return {};
    const QList<MailContact> book = store.contacts(*accountID);
    const QString query = searchText.trimmed();
    if (query.isEmpty())
        return book;
    QList<MailContact> result;
    for (const MailContact &contact : book) {
        // The search runs over the name as displayed and the address, ignoring case: "AN" finds
        // "Joanna". Matches keep the order of the book.
        if (shownName(contact).contains(query, Qt::CaseInsensitive) || contact.email.contains(query, Qt::CaseInsensitive))
            result.append(contact);
    }
    return result;
}

QString ContactsListModel::navigationTitle(const MailStore &store)
{
    const std::optional<MailAccount> account = store.selectedAccount();
    return account ? QStringLiteral("Contacts \u2014 ") + account->email : QStringLiteral("Contacts");
}

void ContactsListModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    reload();
}

std::optional<MailContact> ContactsListModel::contactAt(int row) const
{
    if (row < 0 || row >= m_contacts.size())
        return std::nullopt;
    return m_contacts.at(row);
}

int ContactsListModel::rowOf(const std::optional<QString> &contactID) const
{
    // No ID, or an ID whose contact is filtered out, gives -1.
    if (!contactID)
        return -1;
    for (int i = 0; i < m_contacts.size(); ++i) {
        if (m_contacts.at(i).id() == *contactID)
            return i;
    }
    return -1;
}

ContactsListModel::Content ContactsListModel::content() const
{
    // Tested first, because without an account the rows are empty too and would otherwise be
    // reported as noContacts or noMatches.
    if (!m_store.selectedAccount())
        return Content::noAccount;
    if (!m_contacts.isEmpty())
        return Content::list;
    return m_searchText.isEmpty() ? Content::noContacts : Content::noMatches;
}

int ContactsListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index, and a contact has no children.
    return parent.isValid() ? 0 : int(m_contacts.size());
}

QVariant ContactsListModel::data(const QModelIndex &index, int role) const
{
    const std::optional<MailContact> contact = contactAt(index.row());
    if (!contact)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case ShownNameRole:
        return shownName(*contact);
    case ContactIDRole:
        return contact->id();
    case EmailRole:
        return contact->email;
    case Qt::ToolTipRole:
        return plainToolTip(contact->email);
    default:
        return {};
    }
}

void ContactsListModel::reload()
{
    QList<MailContact> next = filtered(m_store, m_searchText);
    // A reset makes attached views drop their selection, so it is skipped when the rows are equal,
    // as when "an" becomes "an " and the trimmed query stays the same.
    if (next != m_contacts) {
        beginResetModel();
        m_contacts = std::move(next);
        endResetModel();
    }
    // Sent even when the rows did not change, since content can still differ: losing the account
    // over an empty book turns noContacts into noAccount.
    emit contentChanged();
}

} // namespace pelmar
