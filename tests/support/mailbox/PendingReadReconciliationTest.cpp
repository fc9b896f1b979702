// Tests of pending-read reconciliation: pending keys hide a provider's stale unread state
// until the provider reports the message read.
#include "support/mailbox/PendingReadReconciliation.h"

#include <gtest/gtest.h>

using pelmar::MailMessage;
using pelmar::UnreadStateReconciler;
using namespace Qt::StringLiterals;

namespace {

// Feeds lists of fetched messages through UnreadStateReconciler::applyingPendingReads together
// with a set of pending keys, and checks both the list returned and what remains in the set. The
// set is changed in place, so calls on the same set depend on their order. A key joins account and
// message id with a bar.
MailMessage message(const QString &id, bool unread)
{
    MailMessage m;
    m.id = id;
    m.threadID = u"t-"_s + id;
    m.accountID = u"acct"_s;
    m.subject = u"Subject "_s + id;
    m.isUnread = unread;
    return m;
}

TEST(PendingReadReconciliation, EmptyListLeavesKeys)
{
    QSet<QString> keys{u"acct|1"_s};
    EXPECT_TRUE(UnreadStateReconciler::applyingPendingReads({}, u"acct"_s, keys).isEmpty());
    // An empty fetch says nothing about message 1, so its key must wait.
    EXPECT_EQ(keys, QSet<QString>{u"acct|1"_s});
}

TEST(PendingReadReconciliation, PendingUnreadIsShownReadUntilTheProviderAgrees)
{
    QSet<QString> keys{u"acct|1"_s, u"acct|absent"_s};
    const QList<MailMessage> fetched{message(u"0"_s, true), message(u"1"_s, true), message(u"2"_s, false)};

    // The second round shows that hiding the unread state does not use up the key, and that a key
    // whose message was not fetched stays too.
    for (int round = 0; round < 2; ++round) {
        const QList<MailMessage> shown = UnreadStateReconciler::applyingPendingReads(fetched, u"acct"_s, keys);
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown[0], fetched[0]);
        EXPECT_FALSE(shown[1].isUnread);
        MailMessage expected = fetched[1];
        expected.isUnread = false;
        EXPECT_EQ(shown[1], expected); // only the flag changed
        EXPECT_EQ(shown[2], fetched[2]);
        EXPECT_EQ(keys, (QSet<QString>{u"acct|1"_s, u"acct|absent"_s}));
    }

    // The provider now reports it read: the key goes, and a later unread stays unread.
    EXPECT_EQ(UnreadStateReconciler::applyingPendingReads({message(u"1"_s, false)}, u"acct"_s, keys),
              QList<MailMessage>{message(u"1"_s, false)});
    EXPECT_EQ(keys, QSet<QString>{u"acct|absent"_s});
    // With the key gone, the same message marked unread again is taken at its word.
    EXPECT_TRUE(UnreadStateReconciler::applyingPendingReads({message(u"1"_s, true)}, u"acct"_s, keys)[0].isUnread);
}

TEST(PendingReadReconciliation, KeysAreExact)
{
    // Three near misses for message 1 of acct: another account, a trailing space and different
    // case.
    QSet<QString> keys{u"other|1"_s, u"acct|1 "_s, u"ACCT|1"_s};
    const QList<MailMessage> fetched{message(u"1"_s, true)};
    EXPECT_EQ(UnreadStateReconciler::applyingPendingReads(fetched, u"acct"_s, keys), fetched);
    EXPECT_EQ(keys.size(), 3);
    // A bar inside the message id is kept as it is, without escaping.
    EXPECT_EQ(UnreadStateReconciler::pendingReadKey(u"acct"_s, u"m|x"_s), u"acct|m|x"_s);
}

} // namespace
