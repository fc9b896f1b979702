// Tests of the OpenAI key store against the in-memory secret store, and of the model's
// raw values: trimming, refusal of blank keys, replacement by update, status mapping.
#include "services/keychain/KeychainError.h"
#include "services/ai/OpenAIKeyStore.h"
#include "services/ai/OpenAIModel.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"

#include <gtest/gtest.h>

using namespace pelmar;
using Op = InMemorySecretStore::Operation;

namespace {

const QString service = QStringLiteral("com.example.Pelmar.openai");
const QString account = QStringLiteral("api-key");

std::optional<QByteArray> storedKey(const InMemorySecretStore &secrets)
{
    return secrets.item(service, account);
}

std::vector<Op> operations(const InMemorySecretStore &store)
{
    std::vector<Op> ops;
    for (const auto &call : store.calls())
        ops.push_back(call.operation);
    return ops;
}

} // namespace

TEST(OpenAIKeyStore, NamesTheOneItem)
{
    InMemorySecretStore secrets;
    OpenAIKeyStore store(secrets);
    EXPECT_EQ(store.service(), service);
    EXPECT_EQ(store.account(), account);
}

TEST(OpenAIKeyStore, StoresTheTrimmedKeyAndReplacesByUpdate)
{
    InMemorySecretStore secrets;
    OpenAIKeyStore store(secrets);

    test::waitFor(store.save(QStringLiteral(" \n\tsk-first\r\n ")));
    EXPECT_EQ(storedKey(secrets), QByteArray("sk-first"));

    secrets.clearCalls();
    test::waitFor(store.save(QStringLiteral("sk-second")));
    EXPECT_EQ(secrets.itemCount(), 1u);
    EXPECT_EQ(storedKey(secrets), QByteArray("sk-second"));
    // An existing key is overwritten in place: no removal that a failing add could
    // turn into a lost key.
    EXPECT_EQ(operations(secrets), std::vector<Op>{Op::update});
    EXPECT_EQ(test::waitFor(store.load()), std::optional<QString>(QStringLiteral("sk-second")));
}

TEST(OpenAIKeyStore, RefusedKeysLeaveTheEarlierOneAndTouchNothing)
{
    const QString refused[] = {
        QString(),
        QStringLiteral("   \n\t "),
        QStringLiteral("sk-\u0000abc"),
        QString(QChar(0xD800)) + QStringLiteral("sk"),
    };
    for (const QString &key : refused) {
        InMemorySecretStore secrets;
        secrets.setItem(service, account, "sk-earlier");
        OpenAIKeyStore store(secrets);
        try {
            test::waitFor(store.save(key));
            ADD_FAILURE() << "accepted " << key.toStdString();
        } catch (const KeychainError &error) {
            EXPECT_EQ(error.kind(), KeychainError::Kind::invalidData);
        }
        EXPECT_TRUE(secrets.calls().empty());
        EXPECT_EQ(storedKey(secrets), QByteArray("sk-earlier"));
    }
}

TEST(OpenAIKeyStore, AFailedWriteKeepsTheEarlierKey)
{
    InMemorySecretStore secrets;
    secrets.setItem(service, account, "sk-earlier");
    secrets.failNext(Op::update, SecretStatus::interactionNotAllowed);
    OpenAIKeyStore store(secrets);
    try {
        test::waitFor(store.save(QStringLiteral("sk-new")));
        ADD_FAILURE() << "save succeeded";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unexpectedStatus);
        EXPECT_EQ(error.status(), SecretStatus::interactionNotAllowed);
    }
    EXPECT_EQ(storedKey(secrets), QByteArray("sk-earlier"));
}

TEST(OpenAIKeyStore, LoadsExactlyAsStored)
{
    InMemorySecretStore secrets;
    OpenAIKeyStore store(secrets);
    EXPECT_EQ(test::waitFor(store.load()), std::nullopt);

    secrets.setItem(service, account, " sk-untrimmed ");
    EXPECT_EQ(test::waitFor(store.load()), std::optional<QString>(QStringLiteral(" sk-untrimmed ")));

    secrets.setItem(service, account, QByteArray());
    EXPECT_EQ(test::waitFor(store.load()), std::optional<QString>(QString()));

    secrets.setItem(service, account, QByteArray("\xff\xfe", 2));
    try {
        test::waitFor(store.load());
        ADD_FAILURE() << "undecodable bytes loaded";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::invalidData);
    }

    secrets.failNext(Op::copy, SecretStatus::authFailed);
    try {
        test::waitFor(store.load());
        ADD_FAILURE() << "failed read returned";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unexpectedStatus);
        EXPECT_EQ(error.status(), SecretStatus::authFailed);
    }
}

TEST(OpenAIKeyStore, RemovalSucceedsWithoutAnItemAndReportsOtherFailures)
{
    InMemorySecretStore secrets;
    OpenAIKeyStore store(secrets);
    EXPECT_NO_THROW(test::waitFor(store.remove()));

    secrets.setItem(service, account, "sk-1");
    test::waitFor(store.remove());
    EXPECT_EQ(storedKey(secrets), std::nullopt);

    secrets.setItem(service, account, "sk-1");
    secrets.failNext(Op::remove, SecretStatus::interactionNotAllowed);
    try {
        test::waitFor(store.remove());
        ADD_FAILURE() << "failed removal reported success";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.status(), SecretStatus::interactionNotAllowed);
    }
    EXPECT_EQ(storedKey(secrets), QByteArray("sk-1"));
}

TEST(OpenAIModel, RawValuesAreTheModelIdsAndTheStoredForm)
{
    EXPECT_EQ(allCases<OpenAIModel>(), (QList<OpenAIModel>{OpenAIModel::luna, OpenAIModel::terra}));
    EXPECT_EQ(rawValue(OpenAIModel::luna), QStringLiteral("gpt-5.6-luna"));
    EXPECT_EQ(rawValue(OpenAIModel::terra), QStringLiteral("gpt-5.6-terra"));
    EXPECT_EQ(id(OpenAIModel::terra), QStringLiteral("gpt-5.6-terra"));
    EXPECT_EQ(json::fromJsonValue<OpenAIModel>(QJsonValue(QStringLiteral("gpt-5.6-terra"))), OpenAIModel::terra);
    EXPECT_EQ(json::toJsonValue(OpenAIModel::luna), QJsonValue(QStringLiteral("gpt-5.6-luna")));
    for (const char *bad : {"GPT-5.6-LUNA", "luna", ""})
        EXPECT_THROW(json::fromJsonValue<OpenAIModel>(QJsonValue(QString::fromLatin1(bad))), json::DecodeError);
}
