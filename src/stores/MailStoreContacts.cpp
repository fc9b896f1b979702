// The contact book of each account: learned from received and sent mail, merged one per
// address, suggested while typing, added and removed by hand, saved after every change.
#include "stores/MailStore.h"

#include "platform/UserDefaults.h"
#include "support/mime/MailContactParser.h"

#include <QCollator>

#include <algorithm>

namespace pelmar {

namespace {

// Decides how learnContacts reads a list: for the kinds named here the sender is the person to
// learn. Everything else gives false, so sent mail, for instance, takes the other branch there and
// yields its recipients instead.
bool isReceivedMailbox(MailboxKind kind)
{
    switch (kind) {
    case MailboxKind::inbox:
    case MailboxKind::allMail:
    case MailboxKind::archive:
    case MailboxKind::starred:
    case MailboxKind::primary:
    case MailboxKind::promotions:
    case MailboxKind::social:
    case MailboxKind::updates:
    case MailboxKind::forums:
    case MailboxKind::spam:
    case MailboxKind::trash:
        return true;
    default:
        return false;
    }
}

QCollator displayNameCollator()
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

// The fallback to the address also serves as a test: mergeContacts takes a contact whose display
// name equals its address as having no name. A name of blanks counts as empty.
QString MailStore::contactDisplayName(const MailContact &contact)
{
    const QString trimmed = contact.name.trimmed();
    return trimmed.isEmpty() ? contact.email : trimmed;
}

// Gathers one flat list of contacts from all the messages and merges it in a single call, so a
// stored list causes at most one sort and one save of the book, however many messages it holds.
void MailStore::learnContacts(const QList<MailMessage> &messages, const QString &accountID, MailboxKind mailbox)
{
    QList<MailContact> found;
    if (isReceivedMailbox(mailbox)) {
        for (const MailMessage &message : messages)
            found.append(MailContactParser::contacts(message.senderEmail, accountID, message.sender, message.receivedAt));
    } else if (mailbox == MailboxKind::sent) {
        // No separate name is passed for a recipient, unlike for a sender. One message can add
        // several contacts, all dated with its receivedAt.
        for (const MailMessage &message : messages) {
            for (const QString &recipient : message.recipients)
                found.append(MailContactParser::contacts(recipient, accountID, std::nullopt, message.receivedAt));
        }
    }
    mergeContacts(found, accountID);
}

void MailStore::mergeContacts(const QList<MailContact> &contacts, const QString &accountID)
{
    if (contacts.isEmpty())
        return;
    // The account's own address: its id for Google accounts, but a prefixed id
    // ("imap:…", "microsoft:…") never equals an address, so the e-mail address counts too.
    QString ownAddress;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (account.id == accountID) {
            ownAddress = account.email;
            break;
        }
    }
    const auto isOwn = [&](const QString &email) {
        return email.compare(accountID, Qt::CaseInsensitive) == 0
               || (!ownAddress.isEmpty() && email.compare(ownAddress, Qt::CaseInsensitive) == 0);
    };

    QList<MailContact> book;
    // Maps the lower-cased address to a position in the book, not to a pointer, because appending
    // to the book may move its elements.
    QHash<QString, qsizetype> index;
    for (const MailContact &stored : m_contactsByAccount.value(accountID)) {
        const QString key = stored.email.toLower();
        if (index.contains(key))
            continue; // a duplicate that a merge never writes: the first one stays
        index.insert(key, book.size());
        book.append(stored);
    }
    bool changed = false;
    for (const MailContact &incoming : contacts) {
        if (isOwn(incoming.email))
            continue;
        // Means only that a contact other than the account itself came in. Whether the book really
        // differs is decided by the comparison after the sort.
        changed = true;
        const QString key = incoming.email.toLower();
        const auto found = index.constFind(key);
        if (found == index.cend()) {
            index.insert(key, book.size());
            book.append(incoming);
            continue;
        }
        MailContact &stored = book[found.value()];
        // True for an empty name and also for one that merely repeats the address. A real name
        // already stored is kept, so "Ann" stays when the same address later arrives as "Ann B.".
        const bool storedHasNoName = contactDisplayName(stored).compare(stored.email, Qt::CaseInsensitive) == 0;
        const bool incomingHasName = contactDisplayName(incoming).compare(incoming.email, Qt::CaseInsensitive) != 0;
        if (storedHasNoName && incomingHasName)
            stored.name = incoming.name;
        // Lists are not merged in order of age, so the later date wins: a stored 20 stays 20 when
        // an older message brings 12.
        stored.lastUsedAt = std::max(stored.lastUsedAt, incoming.lastUsedAt);
    }
    if (!changed)
        return;
    const QCollator collator = displayNameCollator();
    // The sort is stable, so contacts with equal names keep their order from one merge to the
    // next. Otherwise the comparison below could see a difference where nothing was learned, and
    // write the file again.
    std::stable_sort(book.begin(), book.end(), [&collator](const MailContact &a, const MailContact &b) {
        return collator.compare(contactDisplayName(a), contactDisplayName(b)) < 0;
    });
    // Learning runs on every stored list, so most merges change nothing; those write nothing.
    if (m_contactsByAccount.value(accountID) == book)
        return;
    QMap<QString, QList<MailContact>> books = m_contactsByAccount;
    books.insert(accountID, book);
    // The setter must come before the save, because saveContacts encodes m_contactsByAccount and
    // not this copy.
    setContactsByAccount(books);
    saveContacts();
}

QList<MailContact> MailStore::contactSuggestions(const QString &query, const QString &accountID, qsizetype limit) const
{
    // Both sides are lower-cased before comparing, and a query of blanks suggests nothing rather
    // than the whole book.
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty() || limit <= 0)
        return {};
    struct Candidate
    {
        MailContact contact;
        QString displayName;
        bool prefix = false;
    };
    QList<Candidate> candidates;
    for (const MailContact &contact : contacts(accountID)) {
        const QString name = contactDisplayName(contact);
        const QString lowerName = name.toLower();
        const QString lowerEmail = contact.email.toLower();
        if (!lowerName.contains(needle) && !lowerEmail.contains(needle))
            continue;
        // A match at the start of either the name or the address counts as a prefix. For "an",
        // Anna ranks before Joanna even if Joanna was used more recently, unless Joanna's address
        // also starts with "an".
        candidates.append({contact, name, lowerName.startsWith(needle) || lowerEmail.startsWith(needle)});
    }
    const QCollator collator = displayNameCollator();
    std::stable_sort(candidates.begin(), candidates.end(), [&collator](const Candidate &a, const Candidate &b) {
        if (a.prefix != b.prefix)
            return a.prefix;
        if (a.contact.lastUsedAt != b.contact.lastUsedAt)
            return a.contact.lastUsedAt > b.contact.lastUsedAt;
        return collator.compare(a.displayName, b.displayName) < 0;
    });
    QList<MailContact> result;
    // The limit applies after the sort, so it cuts the lowest ranked matches and not the last ones
    // in the book.
    for (qsizetype i = 0; i < candidates.size() && i < limit; ++i)
        result.append(candidates.at(i).contact);
    return result;
}

bool MailStore::addContact(const QString &name, const QString &email, const QString &accountID)
{
    QList<MailContact> found = MailContactParser::contacts(email, accountID, name, m_clock.now());
    QString ownAddress;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (account.id == accountID)
            ownAddress = account.email;
    }
    // mergeContacts would skip the account's own address silently. Taking it out here lets the
    // user get the message and the caller get false.
    if (!ownAddress.isEmpty())
        found.removeIf([&ownAddress](const MailContact &c) { return c.email.compare(ownAddress, Qt::CaseInsensitive) == 0; });
    if (found.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter a valid email address for this contact."));
        return false;
    }
    // One call adds one contact: if the text yields several addresses, the first is used. If it is
    // already in the book, the merge updates that entry.
    mergeContacts({found.first()}, accountID);
    return true;
}

void MailStore::removeContact(const MailContact &contact)
{
    const QString key = contact.id();
    QMap<QString, QList<MailContact>> books = m_contactsByAccount;
    const auto book = books.find(contact.accountID);
    if (book != books.end()) {
        book->removeIf([&key](const MailContact &c) { return c.id() == key; });
        setContactsByAccount(books);
    }
    if (m_selectedContactID == key) {
        // Read after the book was replaced, so the selection moves to the first contact that
        // remains, or is cleared when none does.
        const QList<MailContact> left = contacts(contact.accountID);
        setSelectedContactID(left.isEmpty() ? std::nullopt : std::optional<QString>(left.first().id()));
    }
    saveContacts();
}

void MailStore::saveContacts()
{
    // While loadCachedMailboxes applies its lists, a save is only noted as due. That method lowers
    // the flag first and then calls here once, so the lists share one write.
    if (m_contactSavesDeferred) {
        m_contactSaveDue = true;
        return;
    }
    QByteArray data;
    try {
        data = json::encode(m_contactsByAccount);
    } catch (const Error &) {
        // Empty data stands for a failed encoding, which then takes the same error path as a
        // failed write and leaves the stored book untouched.
        data.clear();
    }
    // The book is rewritten whole: a write that fails would lose, at the next start, every
    // contact learned since the last one that succeeded.
    if (data.isEmpty() || !m_defaults.setData(m_contactsKey, data))
        setErrorMessage(QStringLiteral("Pelmar could not save the contact book. Contacts added since the last save will be gone when Pelmar quits."));
}

} // namespace pelmar
