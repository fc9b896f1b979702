// Tests of the demo content: the account's fields, the three messages' fixed values, order
// by time, unread count and stability across reads.
#include "support/mailbox/DemoContent.h"

#include "models/MailConversation.h"

#include <gtest/gtest.h>

using pelmar::DemoContent;
using pelmar::MailMessage;
using namespace Qt::StringLiterals;

namespace {

// Checks the built-in demo account and its three messages against fixed expected values, then
// checks that the two agree with each other. The messages carry times relative to the moment they
// are built, so ages are compared within a tolerance while everything else is compared exactly.
// The content is built once and shared by later reads, which the last test confirms by comparing
// two reads.
TEST(DemoContentAccount, Fields)
{
    const auto &account = DemoContent::account();
    // The .invalid ending is reserved by internet standards and never resolves.
    EXPECT_TRUE(account.id.endsWith(u".invalid"_s)) << "a domain no real account can have";
    EXPECT_TRUE(account.id.contains(u'@'));
    EXPECT_TRUE(account.email.contains(u'@'));
    EXPECT_EQ(account.displayName, u"Demo Gmail"_s);
    EXPECT_EQ(account.unreadCount, 2);
    EXPECT_TRUE(account.isDemo);
    EXPECT_EQ(account.provider, pelmar::MailProvider::google);
}

TEST(DemoContentMessages, FixedValues)
{
    const QList<MailMessage> &messages = DemoContent::messages();
    // A fatal check, because the loop below indexes the first three messages and would run past a
    // shorter list.
    ASSERT_EQ(messages.size(), 3);
    // These lists and the two arrays below run in parallel: position i in each describes message
    // i.
    const QStringList ids{u"demo-1"_s, u"demo-2"_s, u"demo-3"_s};
    const QStringList threads{u"thread-1"_s, u"thread-2"_s, u"thread-3"_s};
    const QStringList subjects{u"Weekend plans"_s, u"Your Thursday roundup"_s, u"Photos from the reunion"_s};
    const QStringList previews{u"I found a great trail just outside town\u2026"_s,
                               u"Five stories worth your time today\u2026"_s,
                               u"Sharing the album while it\u2019s still fresh\u2026"_s};
    const QStringList bodies{
        u"Hi!\n\nI found a great trail just outside town. Want to head out Saturday morning? The forecast looks "
        u"perfect.\n\nMaya"_s,
        u"Good morning,\n\nHere are five stories worth your time today, selected for a calm start to your inbox."_s,
        u"Sharing the album while it\u2019s still fresh. It was so good to see everyone again!"_s};
    const bool unread[] = {true, true, false};
    // Seconds before the content was built: 15 minutes, 90 minutes and one day.
    const double ages[] = {900, 5400, 86400};
    // The time is taken after messages() has returned, so each age is its offset plus the time
    // since building. Taken earlier, it could make the first age fall just short of 900.
    const pelmar::Date now = pelmar::Date::currentDate();
    for (int i = 0; i < 3; ++i) {
        const MailMessage &m = messages[i];
        EXPECT_EQ(m.id, ids[i]);
        EXPECT_EQ(m.threadID, threads[i]);
        EXPECT_EQ(m.accountID, DemoContent::account().id);
        EXPECT_EQ(m.recipients, QList<QString>{DemoContent::account().email});
        EXPECT_TRUE(m.ccRecipients.isEmpty());
        EXPECT_TRUE(m.labelIDs.isEmpty());
        EXPECT_TRUE(m.attachments.isEmpty());
        EXPECT_FALSE(m.bodyHTML.has_value());
        EXPECT_FALSE(m.messageIDHeader.has_value());
        EXPECT_FALSE(m.isStarred);
        EXPECT_EQ(m.isUnread, unread[i]);
        EXPECT_EQ(m.subject, subjects[i]);
        EXPECT_EQ(m.preview, previews[i]);
        EXPECT_EQ(m.body, bodies[i]);
        EXPECT_FALSE(m.sender.isEmpty());
        EXPECT_TRUE(m.senderEmail.contains(u'@'));
        // Built at first use, a moment ago at most.
        const double age = now.secondsSince(m.receivedAt);
        EXPECT_GE(age, ages[i]);
        // The 60 seconds allow for an earlier test having built the content already.
        EXPECT_LT(age, ages[i] + 60);
    }
    EXPECT_TRUE(bodies[0].endsWith(messages[0].sender.section(u' ', 0, 0))) << "signed with the sender's first name";
}

TEST(DemoContentMessages, NewestFirstUnreadCountAndStable)
{
    // This is a copy and not a reference, so the last comparison does not compare the shared list
    // with itself.
    const QList<MailMessage> first = DemoContent::messages();
    const auto conversations = pelmar::MailConversation::grouped(first);
    // Each message has its own thread, so none are merged and the order of conversations shows the
    // order by time.
    ASSERT_EQ(conversations.size(), 3);
    EXPECT_EQ(conversations[0].messages.front().id, u"demo-1"_s);
    EXPECT_EQ(conversations[1].messages.front().id, u"demo-2"_s);
    EXPECT_EQ(conversations[2].messages.front().id, u"demo-3"_s);
    // The account's count is a value of its own, so changing a message's unread flag means
    // changing it too.
    EXPECT_EQ(pelmar::MailConversation::unreadCount(first), DemoContent::account().unreadCount);
    EXPECT_EQ(DemoContent::messages(), first) << "same messages, same times";
}

} // namespace
