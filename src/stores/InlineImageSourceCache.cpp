// Least-recently-used eviction of the inline-image source cache.
// Owns the two limits; callers give each entry its cost.
#include "stores/InlineImageSourceCache.h"

namespace pelmar {

void InlineImageSourceCache::setCountLimit(qsizetype limit)
{
    m_countLimit = limit;
    // A lowered limit drops surplus entries at once, not at the next insert.
    evict();
}

void InlineImageSourceCache::setTotalCostLimit(qint64 limit)
{
    m_costLimit = limit;
    evict();
}

std::shared_ptr<const InlineImageSourceBox> InlineImageSourceCache::object(const QString &key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
    m_order.splice(m_order.begin(), m_order, found.value());
    return m_order.front().box;
}

void InlineImageSourceCache::insert(const QString &key, std::shared_ptr<const InlineImageSourceBox> box, qint64 cost)
{
    // Replacing a key must first give back its old cost and node, or the total would count both.
    remove(key);
    m_order.push_front(Entry{key, std::move(box), std::max<qint64>(cost, 0)});
    m_index.insert(key, m_order.begin());
    m_totalCost += m_order.front().cost;
    evict();
}

void InlineImageSourceCache::remove(const QString &key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return;
    m_totalCost -= found.value()->cost;
    m_order.erase(found.value());
    m_index.erase(found);
}

void InlineImageSourceCache::evict()
{
    // With a cost limit of 100 and costs 40, 30 and 50 from newest to oldest, the 50 goes and 70
    // stays. An entry costing 120 empties the cache, itself included.
    while (!m_order.empty() && ((m_countLimit > 0 && qsizetype(m_order.size()) > m_countLimit)
                                || (m_costLimit > 0 && m_totalCost > m_costLimit))) {
        m_totalCost -= m_order.back().cost;
        m_index.remove(m_order.back().key);
        m_order.pop_back();
    }
}

} // namespace pelmar
