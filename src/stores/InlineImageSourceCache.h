// The memory cache of inline-image sources per message: a count limit and a total cost
// limit, the least recently used entries leaving first.
#pragma once

#include <QHash>
#include <QString>

#include <list>
#include <memory>

namespace pelmar {

// Holds a finished map from inline-image reference to data URL.
struct InlineImageSourceBox
{
    QHash<QString, QString> sources;
};

class InlineImageSourceCache
{
public:
    // Zero means no limit, as a new cache has.
    void setCountLimit(qsizetype limit);
    void setTotalCostLimit(qint64 limit);
    qsizetype countLimit() const { return m_countLimit; }
    qint64 totalCostLimit() const { return m_costLimit; }

    std::shared_ptr<const InlineImageSourceBox> object(const QString &key);
    void insert(const QString &key, std::shared_ptr<const InlineImageSourceBox> box, qint64 cost);
    void remove(const QString &key);
    qsizetype count() const { return qsizetype(m_order.size()); }
    qint64 totalCost() const { return m_totalCost; }

private:
    struct Entry
    {
        QString key;
        std::shared_ptr<const InlineImageSourceBox> box;
        qint64 cost = 0;
    };
    void evict();

    std::list<Entry> m_order; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qsizetype m_countLimit = 0;
    qint64 m_costLimit = 0;
    qint64 m_totalCost = 0;
};

} // namespace pelmar
