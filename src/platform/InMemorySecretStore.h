// A secret store in memory for tests: it records every call and can be told to fail
// with a status or to lose a race against another writer.
#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QPair>

#include <map>
#include <optional>
#include <vector>

namespace pelmar {

class InMemorySecretStore final : public SecretStore
{
public:
    enum class Operation { copy, update, add, remove };

    struct Call
    {
        Operation operation;
        QString service;
        QString account;
        friend bool operator==(const Call &, const Call &) = default;
    };

    QCoro::Task<QByteArray> copy(QString service, QString account) override;
    QCoro::Task<void> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    // The next call of `operation` throws SecretStoreError(status) without touching
    // any item. Several scripted failures of one operation are used in order.
    void failNext(Operation operation, int status);
    // Every call of every operation throws SecretStoreError(status) until cleared, as
    // a keyring that is unavailable or locked does.
    void failAll(int status);
    void clearFailures();
    // The next add() behaves as if another writer added the item with `othersData`
    // just before it: the item then holds othersData and the add reports a duplicate.
    void loseNextAddRace(QByteArray othersData);

    // Direct access for arranging and checking a test, not recorded as calls.
    std::optional<QByteArray> item(const QString &service, const QString &account) const;
    void setItem(const QString &service, const QString &account, const QByteArray &data);
    std::size_t itemCount() const { return m_items.size(); }

    const std::vector<Call> &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    void begin(Operation operation, const QString &service, const QString &account);

    std::map<std::pair<QString, QString>, QByteArray> m_items;
    std::vector<Call> m_calls;
    std::map<Operation, std::vector<int>> m_scriptedFailures;
    std::optional<int> m_failAll;
    std::optional<QByteArray> m_raceData;
};

} // namespace pelmar
