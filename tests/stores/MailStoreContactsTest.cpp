// The contact book: learning from received and sent mail, merging one contact per
// address, the account's own address, suggestions, adding and removing.
#include "StoreTestSupport.h"

namespace pelmar::test {
namespace {

const QString G = QStringLiteral("me@example.com");
const QString I = QStringLiteral("imap:own@example.net");

class ContactsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = harness.start(false);
        store->setAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap)});
    }
    // Takes everything but the sender from sampleMessage. received is in seconds since the
    // reference date and comes back as the contact's lastUsedAt.
    static MailMessage from(const QString &account, const QString &id, const QString &sender, const QString &senderEmail,
                            double received)
    {
        MailMessage message = sampleMessage(account, id, received);
        message.sender = sender;
        message.senderEmail = senderEmail;
        return message;
    }
    QList<MailContact> book(const QString &account) { return store->contacts(account); }

    StoreHarness harness;
    // Declared after the harness, so it is destroyed first, while the defaults and the clock it
    // was started with still exist.
    std::unique_ptr<MailStore> store;
};

TEST_F(ContactsTest, ReceivedMailTeachesSendersOnePerAddressWithTheLatestDate)
{
    // The first two senders are one address in two spellings: with a quoted display name and
    // capitals, then bare. The third is the account itself and is left out although it is the
    // newest, so the date that remains is 30 and not 40. Spam teaches senders just as the inbox
    // does.
    store->learnContacts({from(G, QStringLiteral("1"), QStringLiteral("Ann"), QStringLiteral("\"Ann S.\" <Ann@Example.org>"), 10),
                          from(G, QStringLiteral("2"), QStringLiteral("Ann"), QStringLiteral("ann@example.org"), 30),
                          from(G, QStringLiteral("3"), QStringLiteral("Me"), QStringLiteral("me@example.com"), 40)},
                         G, MailboxKind::spam);
    const QList<MailContact> contacts = book(G);
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts.first().name, QStringLiteral("Ann"));
    EXPECT_EQ(contacts.first().email, QStringLiteral("ann@example.org"));
    EXPECT_EQ(contacts.first().lastUsedAt, Date::fromSecondsSinceReferenceDate(30));
    EXPECT_TRUE(harness.defaults->contains(QStringLiteral("mailContacts.v1")));
}

TEST_F(ContactsTest, TheOwnAddressOfAPrefixedAccountIsNeverLearned)
{
    store->learnContacts({from(I, QStringLiteral("1"), QStringLiteral("Me"), QStringLiteral("Own@Example.net"), 1)}, I,
                         MailboxKind::inbox);
    EXPECT_TRUE(book(I).isEmpty());
    // Adding the own address by hand is refused too, with the same message that asks for a valid
    // address.
    EXPECT_FALSE(store->addContact(QString(), QStringLiteral("own@example.net"), I));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Enter a valid email address for this contact."));
}

TEST_F(ContactsTest, SentMailTeachesToRecipientsOnlyAndLocalMailboxesNothing)
{
    MailMessage sent = sampleMessage(G, QStringLiteral("s"), 5);
    // One recipient carries a name and one is a bare address, which then serves as its own name.
    // The Cc address must not turn up in the book.
    sent.recipients = {QStringLiteral("Bob Example <bob@example.org>"), QStringLiteral("carol@example.org")};
    sent.ccRecipients = {QStringLiteral("dave@example.org")};
    store->learnContacts({sent}, G, MailboxKind::sent);
    QStringList names;
    for (const MailContact &c : book(G))
        names.append(c.name + QLatin1Char('/') + c.email);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bob Example/bob@example.org"), QStringLiteral("carol@example.org/carol@example.org")}));
    for (MailboxKind kind : {MailboxKind::snoozed, MailboxKind::drafts, MailboxKind::scheduled, MailboxKind::contacts})
        store->learnContacts({from(G, QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("x@example.org"), 1)}, G, kind);
    EXPECT_EQ(book(G).size(), 2);
}

TEST_F(ContactsTest, ANamelessContactTakesALaterNameAndANamedOneKeepsItsOwn)
{
    // With no sender name the address stands in as the name. It still counts as nameless, which is
    // why the next message may replace it with "Zed".
    store->learnContacts({from(G, QStringLiteral("1"), QString(), QStringLiteral("zed@example.org"), 1)}, G, MailboxKind::inbox);
    EXPECT_EQ(book(G).first().name, QStringLiteral("zed@example.org"));
    store->learnContacts({from(G, QStringLiteral("2"), QStringLiteral("Zed"), QStringLiteral("zed@example.org"), 2)}, G, MailboxKind::inbox);
    EXPECT_EQ(book(G).first().name, QStringLiteral("Zed"));
    // Adding by hand stamps the contact with the clock's present time, so the clock moves first to
    // set that date apart from the one learned from mail. The capitals in the address still find
    // the existing entry, whose name stays "Zed".
    harness.clock.advance(std::chrono::seconds(100));
    EXPECT_TRUE(store->addContact(QStringLiteral("Other Name"), QStringLiteral("ZED@example.org"), G));
    EXPECT_EQ(book(G).first().name, QStringLiteral("Zed"));
    EXPECT_EQ(book(G).first().lastUsedAt, harness.clock.now());

    // With an empty name argument the name is taken from the address text. Yve Ray sorts before
    // Zed and so becomes the first entry.
    EXPECT_TRUE(store->addContact(QString(), QStringLiteral("Yve Ray <yve@example.org>"), G));
    EXPECT_EQ(book(G).first().name, QStringLiteral("Yve Ray"));
    EXPECT_FALSE(store->addContact(QStringLiteral("Nobody"), QStringLiteral("not an address"), G));
}

TEST_F(ContactsTest, SuggestionsPutPrefixMatchesFirstThenRecentThenByName)
{
    const auto contact = [](const char *name, const char *email, double used) {
        return MailContact{G, QString::fromUtf8(name), QString::fromUtf8(email), Date::fromSecondsSinceReferenceDate(used)};
    };
    // Joanna has by far the latest date but holds "ann" only inside the name, and Bob does not
    // match at all. Anna Berg and Annie share date 1, so only their names can order them.
    store->setContactsByAccount({{G, {contact("Anna Berg", "anna@example.org", 1), contact("Joanna", "jo@example.org", 99),
                                      contact("Annie", "annie@example.org", 1), contact("Bob", "bob@example.org", 50)}}});
    QStringList names;
    for (const MailContact &c : store->contactSuggestions(QStringLiteral("  ANN "), G, 10))
        names.append(c.name);
    // The query is trimmed and matched without regard to case. Both names that begin with it come
    // before Joanna, whose date of 99 counts only among matches of the same rank.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Anna Berg"), QStringLiteral("Annie"), QStringLiteral("Joanna")}));
    // Three contacts match, so the limit alone cuts the list to one. A limit of zero gives
    // nothing, and neither does a query of spaces, which is empty once trimmed.
    EXPECT_EQ(store->contactSuggestions(QStringLiteral("ann"), G, 1).size(), 1);
    EXPECT_TRUE(store->contactSuggestions(QStringLiteral("ann"), G, 0).isEmpty());
    EXPECT_TRUE(store->contactSuggestions(QStringLiteral("   "), G, 5).isEmpty());
}

TEST_F(ContactsTest, BooksStaySortedByDisplayNameAndRemovingTheSelectedMovesOn)
{
    store->learnContacts({from(G, QStringLiteral("1"), QStringLiteral("carl"), QStringLiteral("c@example.org"), 1),
                          from(G, QStringLiteral("2"), QStringLiteral("Bea"), QStringLiteral("b@example.org"), 1),
                          from(G, QStringLiteral("3"), QStringLiteral("adam"), QStringLiteral("a@example.org"), 1)},
                         G, MailboxKind::inbox);
    QStringList names;
    for (const MailContact &c : book(G))
        names.append(c.name);
    // The order ignores case: by plain character codes "Bea" would come before "adam".
    EXPECT_EQ(names, (QStringList{QStringLiteral("adam"), QStringLiteral("Bea"), QStringLiteral("carl")}));

    const MailContact adam = book(G).first();
    store->setSelectedContactID(adam.id());
    store->removeContact(adam);
    // The selection passes to Bea, who followed adam in the sorted book. A contact's id is the
    // account, a bar and the address.
    EXPECT_EQ(store->selectedContactID(), G + QStringLiteral("|b@example.org"));
    // book() returns a list by value, so the loop walks its own copy while the store's book
    // shrinks. The last removal leaves no neighbour, and the selection becomes null.
    for (const MailContact &c : book(G))
        store->removeContact(c);
    EXPECT_FALSE(store->selectedContactID());
    // The stored value is the JSON of the whole map of books, so it matches only if the last
    // removal was written as well.
    EXPECT_EQ(harness.defaults->data(QStringLiteral("mailContacts.v1")), json::encode(store->contactsByAccount()));
}

TEST_F(ContactsTest, AStoredBookWithTwoCopiesOfAnAddressIsToleratedAndMendedByAMerge)
{
    const MailContact one{G, QStringLiteral("One"), QStringLiteral("dup@example.org"), {}};
    // The same address as above, differing only in case. Learning one unrelated sender must leave
    // two entries, one for dup and one for new; three would mean that both copies survived.
    const MailContact two{G, QStringLiteral("Two"), QStringLiteral("DUP@example.org"), {}};
    store->setContactsByAccount({{G, {one, two}}});
    store->learnContacts({from(G, QStringLiteral("1"), QStringLiteral("New"), QStringLiteral("new@example.org"), 1)}, G,
                         MailboxKind::inbox);
    EXPECT_EQ(book(G).size(), 2);
}

// Learning runs on every list the user pages through, so a book of years of mail holds
// tens of thousands of senders; all of them must survive a restart.
TEST_F(ContactsTest, ABookOfTwentyThousandSendersIsKeptAcrossARestart)
{
    QList<MailMessage> messages;
    for (int i = 0; i < 20000; ++i) {
        const QString id = QString::number(i);
        // Each number gives its own address, so no two senders merge and the book must hold
        // exactly as many contacts as there were messages.
        messages.append(from(G, id, QStringLiteral("Sender Number %1").arg(i),
                             QStringLiteral("sender.number.%1@example.org").arg(i), i));
    }
    store->learnContacts(messages, G, MailboxKind::inbox);
    ASSERT_EQ(book(G).size(), 20000);
    EXPECT_FALSE(store->errorMessage());

    // The old store goes first, then a new UserDefaults is opened on the same path, so the second
    // store has to find the book in the file and not in an object left from the first run.
    store.reset();
    harness.defaults = std::make_unique<UserDefaults>(harness.defaults->filePath());
    store = harness.start();
    EXPECT_EQ(store->contactsByAccount().value(G).size(), 20000);
}

TEST_F(ContactsTest, ABookTooLargeToSaveSaysSoAndKeepsTheLastSavedOnFile)
{
    // A save that succeeds comes first, to give the bytes that the failed one must leave alone.
    // The check that they are not empty keeps the last comparison from passing on two missing
    // values.
    ASSERT_TRUE(store->addContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"), G));
    const QByteArray saved = harness.defaults->data(QStringLiteral("mailContacts.v1")).value_or(QByteArray());
    ASSERT_FALSE(saved.isEmpty());
    // The name alone is as long as the longest value the defaults accept, so the JSON around it
    // takes the book past the limit. The call still returns true, because the contact joins the
    // book in memory and only the save fails.
    ASSERT_TRUE(store->addContact(QString(UserDefaults::maximumValueLength, QLatin1Char('n')),
                                  QStringLiteral("huge@example.org"), G));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Pelmar could not save the contact book. Contacts added since the "
                                                    "last save will be gone when Pelmar quits."));
    EXPECT_EQ(harness.defaults->data(QStringLiteral("mailContacts.v1")), saved);
}

} // namespace
} // namespace pelmar::test
