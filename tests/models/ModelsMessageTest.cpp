// Tests of messages, conversations and labels: grouping order, unread counting, the
// inline-image key and the user-label rule.
#include "models/GmailLabel.h"
#include "models/MailConversation.h"
#include "ModelSamples.h"

#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace pelmar {
namespace {

using test::sampleMessage;

// Defaults to a read message in one fixed account, so messages that share a thread string fall
// into one conversation unless a test passes another account. The received number is the sort key
// of the grouping tests; larger means newer.
MailMessage message(const QString &id, const QString &thread, double received, bool unread = false,
                    const QString &account = QStringLiteral("ann@example.com"))
{
    MailMessage m = sampleMessage(id, thread, account, received);
    m.isUnread = unread;
    return m;
}

// Keeps the stored order, so a comparison with a literal list checks the order of the messages as
// well as their presence.
QStringList idsOf(const MailConversation &conversation)
{
    QStringList ids;
    for (const MailMessage &m : conversation.messages)
        ids.append(m.id);
    return ids;
}

// Each id has the form account, bar, thread, so one list comparison checks both the grouping key
// and the order of the conversations.
QStringList conversationIDs(const QList<MailConversation> &conversations)
{
    QStringList ids;
    for (const MailConversation &c : conversations)
        ids.append(c.id());
    return ids;
}

TEST(ModelsConversation, EmptyInputGivesNothing)
{
    // An empty list must give an empty result, which matters because other code here calls last()
    // and first() on what grouping returns.
    EXPECT_TRUE(MailConversation::grouped({}).isEmpty());
    EXPECT_EQ(MailConversation::unreadCount({}), 0);
}

TEST(ModelsConversation, SameThreadInTwoAccountsIsTwoConversations)
{
    // The thread id "t" is shared, so only the account separates the two messages. The one at 20
    // is newer than the one at 10, so its conversation comes first although it stands second in
    // the input.
    const QList<MailConversation> conversations = MailConversation::grouped(
        {message("a", "t", 10, false, "ann@example.com"), message("b", "t", 20, false, "imap:bob@example.com")});
    EXPECT_EQ(conversationIDs(conversations), (QStringList{"imap:bob@example.com|t", "ann@example.com|t"}));
    EXPECT_EQ(conversations[0].accountID, "imap:bob@example.com");
    EXPECT_EQ(conversations[0].threadID, "t");
}

TEST(ModelsConversation, MessagesComeOutOldestFirstAndTiesKeepInputOrder)
{
    // The input runs 30, 20, 10, the exact reverse of the expected order, so a grouping that
    // merely kept the input order would fail.
    const QList<MailConversation> newestFirst =
        MailConversation::grouped({message("c", "t", 30), message("b", "t", 20), message("a", "t", 10)});
    // Must stop the test on failure, since the next line indexes the first conversation.
    ASSERT_EQ(newestFirst.size(), 1);
    EXPECT_EQ(idsOf(newestFirst[0]), (QStringList{"a", "b", "c"}));

    // Two messages dated 10 stand on either side of one dated 11. The sort has to be stable:
    // "second" and "third" keep their input order, and "later" moves behind both.
    const QList<MailConversation> ties =
        MailConversation::grouped({message("second", "t", 10), message("later", "t", 11), message("third", "t", 10)});
    EXPECT_EQ(idsOf(ties[0]), (QStringList{"second", "third", "later"}));
}

TEST(ModelsConversation, OrderedByNewestMessageNotOldest)
{
    // Thread x starts earliest but has the newest message of all.
    const QList<MailConversation> conversations = MailConversation::grouped(
        {message("y1", "y", 50), message("x1", "x", 1), message("y2", "y", 60), message("x2", "x", 100), message("z1", "z", 70)});
    // The newest dates are x 100, z 70 and y 60, which gives x, z, y. Ordering by the oldest
    // message instead would compare 1, 70 and 50 and put x last.
    EXPECT_EQ(conversationIDs(conversations),
              (QStringList{"ann@example.com|x", "ann@example.com|z", "ann@example.com|y"}));
}

// The list's rows as the grouping defines them: each conversation's newest message,
// unread when any of its messages is, newest conversation first.
QList<MailMessage> rowsByGrouping(const QList<MailMessage> &messages)
{
    // This is the plain reference for conversationRows: it goes through the full grouping and
    // derives one row from each conversation, in the order the grouping returned them.
    QList<MailMessage> rows;
    for (const MailConversation &conversation : MailConversation::grouped(messages)) {
        // The grouping sorts oldest first, so the last message is the newest. It is copied because
        // the next step overwrites its unread flag.
        MailMessage row = conversation.messages.last();
        // Looks at the whole conversation, not just the newest message: a read message at 20 with
        // an unread one at 10 gives an unread row.
        row.isUnread = std::any_of(conversation.messages.cbegin(), conversation.messages.cend(),
                                   [](const MailMessage &m) { return m.isUnread; });
        rows.append(row);
    }
    return rows;
}

// Compares conversationRows with the reference above on whole messages, so the chosen message, its
// unread flag and the row order must all agree.
TEST(ModelsConversation, ConversationRowsAreTheNewestOfEachGroupInTheGroupingsOrder)
{
    // In the last case x2 and x3 are both dated 100. The later in the input wins, so the row for x
    // is x3, and it is unread because x1 is. The rows then follow as x3, z1, y2.
    const QList<QList<MailMessage>> cases = {
        {},
        {message("a", "t", 10, true)},
        // Older unread message, newer read one: the row is the newer, unread.
        {message("new", "t", 20), message("old", "t", 10, true), message("x", "u", 15)},
        // Equal dates: the later in the list is the newest; equal conversation dates keep
        // the order of first appearance.
        {message("first", "t", 10), message("tie", "u", 10), message("second", "t", 10), message("v1", "v", 10)},
        // One thread id in two accounts.
        {message("a", "t", 10, false, "ann@example.com"), message("b", "t", 20, true, "imap:bob@example.com"),
         message("c", "t", 5, true, "ann@example.com")},
        {message("y1", "y", 50), message("x1", "x", 1, true), message("y2", "y", 60), message("x2", "x", 100),
         message("z1", "z", 70), message("x3", "x", 100)},
    };
    for (const QList<MailMessage> &messages : cases) {
        // The joined ids name the failing case in the test output, as the loop itself would not
        // show which list was being compared.
        QStringList ids;
        for (const MailMessage &m : messages)
            ids.append(m.id);
        SCOPED_TRACE(ids.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(MailConversation::conversationRows(messages), rowsByGrouping(messages));
    }
    // A literal expectation besides the reference, so the choice of the newest message is also
    // pinned without relying on grouped().
    EXPECT_EQ(MailConversation::conversationRows({message("new", "t", 20), message("old", "t", 10, true)}).first().id,
              QStringLiteral("new"));
}

TEST(ModelsConversation, UnreadCountCountsConversationsNotMessages)
{
    // Both messages of t1 are unread and both of t2 are read, so one conversation counts although
    // two messages are unread.
    EXPECT_EQ(MailConversation::unreadCount(
                  {message("a", "t1", 1, true), message("b", "t1", 2, true), message("c", "t2", 3), message("d", "t2", 4)}),
              1);
    // The three unread messages in t1 count once. The fourth has the same thread id but belongs to
    // the account "other", so it forms a second conversation and the total is 2.
    EXPECT_EQ(MailConversation::unreadCount({message("a", "t1", 1, true), message("b", "t1", 2, true),
                                             message("c", "t1", 3, true), message("d", "t1", 3, true, "other")}),
              2);
}

// Changes to a message's only attachment and whether each must change the key.
struct KeyChange
{
    const char *label;
    // Edits the copied message in place. The table's entries index attachments[0], so the sample
    // message must carry at least one attachment.
    std::function<void(MailMessage &)> change;
    bool changesKey;
    // GoogleTest finds this friend by argument-dependent lookup and prints the label for a failing
    // parameter; otherwise it would fall back to dumping the object's bytes.
    friend void PrintTo(const KeyChange &c, std::ostream *os) { *os << c.label; }
};

// Needs no state of its own; it exists to bind the parameter type to the test and to the table
// below.
class ModelsInlineImageKey : public testing::TestWithParam<KeyChange>
{
};

TEST_P(ModelsInlineImageKey, ChangesOnlyWithWhatDecidesTheImages)
{
    const KeyChange &c = GetParam();
    const MailMessage original = sampleMessage();
    MailMessage changed = original;
    c.change(changed);
    // Comparing the inequality with the flag checks both directions: a true entry must alter the
    // key, and a false entry must leave it exactly equal.
    EXPECT_EQ(changed.inlineImageLoadKey() != original.inlineImageLoadKey(), c.changesKey) << c.label;
}

// The entries marked true touch the account, the message id or the attachment metadata. File name,
// embedded bytes, body and flags must not disturb the key. "attachment added" appends an identical
// copy, so the key has to reflect repeated entries too.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelsInlineImageKey,
    testing::Values(
        KeyChange{"contentID", [](MailMessage &m) { m.attachments[0].contentID = QStringLiteral("<other@x>"); }, true},
        KeyChange{"contentID removed", [](MailMessage &m) { m.attachments[0].contentID.reset(); }, true},
        KeyChange{"contentLocation", [](MailMessage &m) { m.attachments[0].contentLocation = QStringLiteral("x.png"); }, true},
        KeyChange{"attachmentID", [](MailMessage &m) { m.attachments[0].attachmentID = QStringLiteral("other"); }, true},
        KeyChange{"mimeType", [](MailMessage &m) { m.attachments[0].mimeType = QStringLiteral("image/jpeg"); }, true},
        KeyChange{"size", [](MailMessage &m) { m.attachments[0].size += 1; }, true},
        KeyChange{"attachment id", [](MailMessage &m) { m.attachments[0].id = QStringLiteral("att-9"); }, true},
        KeyChange{"attachment added", [](MailMessage &m) { m.attachments.append(m.attachments[0]); }, true},
        KeyChange{"account", [](MailMessage &m) { m.accountID = QStringLiteral("imap:ann@example.com"); }, true},
        KeyChange{"message id", [](MailMessage &m) { m.id = QStringLiteral("m2"); }, true},
        KeyChange{"fileName", [](MailMessage &m) { m.attachments[0].fileName = QStringLiteral("renamed.png"); }, false},
        KeyChange{"bytes", [](MailMessage &m) { m.attachments[0].embeddedData = QByteArray("other"); }, false},
        KeyChange{"bytes dropped", [](MailMessage &m) { m.attachments[0].embeddedData.reset(); }, false},
        KeyChange{"body and flags", [](MailMessage &m) { m.bodyHTML.reset(); m.isUnread = false; m.subject = "x"; }, false}));

TEST(ModelsInlineImageKeyForm, IsAccountIdAndBase64OfTheAttachmentList)
{
    MailMessage m = sampleMessage();
    m.attachments.clear();
    EXPECT_EQ(m.inlineImageLoadKey(), "ann@example.com|m1|W10="); // base64 of "[]"

    m.attachments = {test::sampleIncomingAttachment()};
    // The bar can serve as separator because the base64 alphabet does not contain it and neither
    // the sample account nor the id does.
    const QStringList parts = m.inlineImageLoadKey().split('|');
    // Guards parts[2] below, which would be out of range with fewer parts.
    ASSERT_EQ(parts.size(), 3);
    const QJsonArray decoded = QJsonDocument::fromJson(QByteArray::fromBase64(parts[2].toLatin1())).array();
    // Fixes the order of the fields: id, attachmentID, contentID, contentLocation, mimeType, size.
    // The size is a string in the array; the sample's 5000000000 would not fit in 32 bits.
    EXPECT_EQ(decoded, (QJsonArray{QJsonArray{"att-1", "ANGjdJ8-provider", "<logo@example.com>", "logo.png", "image/png", "5000000000"}}));

    // An absent optional and an empty one are the same to the key.
    m.attachments[0].attachmentID.reset();
    MailMessage withEmpty = m;
    // The optional now holds a value, a null string, whereas in m it holds none. The two messages
    // differ in that field, yet must give the same key.
    withEmpty.attachments[0].attachmentID = QString();
    EXPECT_EQ(m.inlineImageLoadKey(), withEmpty.inlineImageLoadKey());
}

TEST(ModelsInlineImageKeyForm, EqualIdsInTwoAccountsDiffer)
{
    // Message id and thread are equal, so the account part alone has to keep the keys apart.
    EXPECT_NE(sampleMessage("m1", "t", "ann@example.com").inlineImageLoadKey(),
              sampleMessage("m1", "t", "microsoft:ann@example.com").inlineImageLoadKey());
}

TEST(ModelsGmailLabel, UserLabelIgnoresLetterCase)
{
    // "users" shows that the whole type is compared, not a prefix, and an empty type is not a user
    // label.
    const std::pair<const char *, bool> cases[] = {{"user", true}, {"User", true}, {"USER", true}, {"system", false},
                                                   {"", false}, {"users", false}};
    for (const auto &[type, isUser] : cases) {
        GmailLabel label{QStringLiteral("L"), QStringLiteral("Name"), QString::fromLatin1(type), std::nullopt, std::nullopt};
        EXPECT_EQ(label.isUserLabel(), isUser) << type;
    }
}

TEST(ModelsMessageHash, EqualValuesHashAlikeAndFieldsMatter)
{
    const MailMessage a = sampleMessage();
    MailMessage b = a;
    EXPECT_EQ(qHash(a), qHash(b));
    // Clears a single optional inside an attachment, so equality must reach down into the
    // attachment list to tell b from a.
    b.attachments[0].contentLocation.reset();
    EXPECT_NE(a, b);
    // The repeated a merges with the first while b stays, giving 2. No hash inequality is
    // asserted, because unequal values may share a hash.
    EXPECT_EQ((QSet<MailMessage>{a, b, a}).size(), 2);

    // Grouping the same message twice gives two separate objects whose hashes must agree, as hash
    // containers require of equal values.
    const MailConversation conversation = MailConversation::grouped({a}).first();
    EXPECT_EQ(qHash(conversation), qHash(MailConversation::grouped({a}).first()));
}

} // namespace
} // namespace pelmar
