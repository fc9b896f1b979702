// The in-memory secret store: the same contract as the real one, with scripted
// failures and a lost add race so writers' retry paths can be tested.
#include "platform/InMemorySecretStore.h"

namespace pelmar {

// Keeps secrets in a map keyed by service and account, and sends each of the four store operations
// through one gate first. The gate records the call, then throws if a failure is set for it, so a
// failed call is still recorded and leaves the items alone. A blanket failure comes before the
// per-operation queues and uses up nothing from them. What is thrown inside the coroutines reaches
// the caller when the returned task is awaited.
void InMemorySecretStore::begin(Operation operation, const QString &service, const QString &account)
{
    m_calls.push_back(Call{operation, service, account});
    if (m_failAll)
        throw SecretStoreError(*m_failAll);
    auto scripted = m_scriptedFailures.find(operation);
    // A used-up queue stays in the map as an empty vector, so finding the operation is not enough.
    // After failNext(add, 5) and failNext(add, 6), the first add throws 5, the second throws 6 and
    // the third runs normally.
    if (scripted != m_scriptedFailures.end() && !scripted->second.empty()) {
        const int status = scripted->second.front();
        scripted->second.erase(scripted->second.begin());
        throw SecretStoreError(status);
    }
}

QCoro::Task<QByteArray> InMemorySecretStore::copy(QString service, QString account)
{
    begin(Operation::copy, service, account);
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        throw SecretStoreError(SecretStatus::itemNotFound);
    // QCoro 0.8 moves out of any non-const lvalue given to co_return; copy first so a
    // read never empties the stored item.
    QByteArray data = it->second;
    co_return data;
}

QCoro::Task<void> InMemorySecretStore::update(QString service, QString account, QByteArray data)
{
    begin(Operation::update, service, account);
    throwUnlessStorable(data);
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        throw SecretStoreError(SecretStatus::itemNotFound);
    it->second = std::move(data);
    co_return;
}

QCoro::Task<void> InMemorySecretStore::add(QString service, QString account, QByteArray data)
{
    begin(Operation::add, service, account);
    throwUnlessStorable(data);
    // Only an add that got past the two checks above uses up the race; a scripted failure leaves
    // it waiting. It is cleared before the throw, so a retried add meets the ordinary duplicate
    // check below.
    if (m_raceData) {
        m_items[{service, account}] = *std::exchange(m_raceData, std::nullopt);
        throw SecretStoreError(SecretStatus::duplicateItem);
    }
    // Without this check emplace would keep the old value and report nothing.
    if (m_items.contains({service, account}))
        throw SecretStoreError(SecretStatus::duplicateItem);
    m_items.emplace(std::pair{service, account}, std::move(data));
    co_return;
}

QCoro::Task<void> InMemorySecretStore::remove(QString service, QString account)
{
    begin(Operation::remove, service, account);
    if (m_items.erase({service, account}) == 0)
        throw SecretStoreError(SecretStatus::itemNotFound);
    co_return;
}

void InMemorySecretStore::failNext(Operation operation, int status) { m_scriptedFailures[operation].push_back(status); }

void InMemorySecretStore::failAll(int status) { m_failAll = status; }

void InMemorySecretStore::clearFailures()
{
    // A pending lost race, the items and the recorded calls all survive this.
    m_failAll.reset();
    m_scriptedFailures.clear();
}

void InMemorySecretStore::loseNextAddRace(QByteArray othersData) { m_raceData = std::move(othersData); }

std::optional<QByteArray> InMemorySecretStore::item(const QString &service, const QString &account) const
{
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

void InMemorySecretStore::setItem(const QString &service, const QString &account, const QByteArray &data)
{
    m_items[{service, account}] = data;
}

} // namespace pelmar
