// The inline-image source cache: its two limits as the store sets them, least recently
// used entries leaving first.
#include "StoreTestSupport.h"

#include "stores/InlineImageSourceCache.h"

namespace pelmar::test {
namespace {

// Checks the cache from two sides: the limits a started store gives it, and eviction under limits
// small enough to count by hand. The values come from box, which holds one source under "cid:x",
// so a replaced value can be told from its successor.
std::shared_ptr<const InlineImageSourceBox> box(const QString &source)
{
    auto made = std::make_shared<InlineImageSourceBox>();
    made->sources.insert(QStringLiteral("cid:x"), source);
    return made;
}

TEST(InlineImageSourceCache, ThePersistedStoreLimitsItToFortyEntriesAnd24MiB)
{
    StoreHarness harness;
    auto persisted = harness.start();
    // 24 MiB is 24 * 1024 * 1024 = 25'165'824.
    EXPECT_EQ(persisted->inlineImageSourceCache().countLimit(), 40);
    EXPECT_EQ(persisted->inlineImageSourceCache().totalCostLimit(), 25'165'824);
    auto bare = harness.start(false);
    EXPECT_EQ(bare->inlineImageSourceCache().countLimit(), 0);
}

TEST(InlineImageSourceCache, TheLeastRecentlyUsedEntriesLeaveFirst)
{
    InlineImageSourceCache cache;
    cache.setCountLimit(2);
    cache.setTotalCostLimit(100);
    cache.insert(QStringLiteral("a"), box(QStringLiteral("1")), 10);
    cache.insert(QStringLiteral("b"), box(QStringLiteral("2")), 10);
    ASSERT_TRUE(cache.object(QStringLiteral("a")));
    cache.insert(QStringLiteral("c"), box(QStringLiteral("3")), 10);
    EXPECT_FALSE(cache.object(QStringLiteral("b")));
    EXPECT_TRUE(cache.object(QStringLiteral("a")));
    // Entries a and c cost 10 each; with 95 more, even one of them leaving still gives 105 against
    // 100, so both go.
    cache.insert(QStringLiteral("big"), box(QStringLiteral("4")), 95);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.totalCost(), 95);
    // Inserting a held key again replaces its cost: 5, not 95 + 5.
    cache.insert(QStringLiteral("big"), box(QStringLiteral("5")), 5);
    EXPECT_EQ(cache.totalCost(), 5);
    EXPECT_EQ(cache.object(QStringLiteral("big"))->sources.value(QStringLiteral("cid:x")), QStringLiteral("5"));
}

} // namespace
} // namespace pelmar::test
