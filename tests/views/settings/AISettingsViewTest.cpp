// The AI pane over a real store, its secret store and a fake Responses server: the key's
// save, removal (and a refused removal) and test, the limit stepper, and the cost in the
// user's currency format.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "common/FakeHttpServer.h"
#include "services/ai/OpenAIKeyStore.h"
#include "services/ai/OpenAIService.h"
#include "views/settings/AISettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace pelmar;
using namespace pelmar::test;

namespace {

TEST(AISettingsModel, LimitStepperStopsAtItsEndsInStepsOfTen)
{
    // up and down are the expected results of one step from a stored limit; canUp and canDown say
    // whether the matching button may be pressed there.
    struct Case {
        qint64 from, up, down;
        bool canUp, canDown;
    };
    // Steps are clamped to 10 and 5000 but never rounded to a multiple of ten: 4995 goes up to
    // 5000 yet down to 4985. A stored 1 lies below the range, so it goes up to 11, while a step
    // down, 1 - 10 = -9, is clamped to 10, and canDecrement already refuses it.
    const Case cases[] = {
        {500, 510, 490, true, true},  {10, 20, 10, true, false},   {5000, 5000, 4990, false, true},
        {4995, 5000, 4985, true, true}, {1, 11, 10, true, false},
    };
    // The starting limit is streamed into each check, so a failure names the row it came from.
    for (const Case &c : cases) {
        EXPECT_EQ(AISettingsModel::limitAfterIncrement(c.from), c.up) << c.from;
        EXPECT_EQ(AISettingsModel::limitAfterDecrement(c.from), c.down) << c.from;
        EXPECT_EQ(AISettingsModel::canIncrement(c.from), c.canUp) << c.from;
        EXPECT_EQ(AISettingsModel::canDecrement(c.from), c.canDown) << c.from;
    }
}

TEST(AISettingsModel, CostIsUSDollarsInTheLocalesFormat)
{
    // A bare "$" only where the locale's own currency is the US dollar; everywhere else,
    // the local dollars of Canada, Australia and Mexico included, the amount says "US$".
    struct Case {
        QLocale locale;
        double dollars;
        const char16_t *shown;
    };
    // The territory decides the sign, not the language: Spanish in the United States still gets a
    // bare "$". Germany moves the sign behind the amount after a no-break space and swaps the
    // separators, so 1234.5 reads 1.234,50. The C locale belongs to no country and gets "US$".
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 0.0, u"$0.00"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1234.5, u"$1,234.50"},
        {QLocale(QLocale::Spanish, QLocale::UnitedStates), 1.5, u"$1.50"},
        {QLocale(QLocale::English, QLocale::Canada), 1.5, u"US$1.50"},
        {QLocale(QLocale::English, QLocale::Australia), 1.5, u"US$1.50"},
        {QLocale(QLocale::Spanish, QLocale::Mexico), 1.5, u"US$1.50"},
        {QLocale(QLocale::English, QLocale::Canada), 0.0, u"US$0.00"},
        {QLocale(QLocale::German, QLocale::Germany), 0.0, u"0,00\u00a0US$"},
        {QLocale(QLocale::German, QLocale::Germany), 1234.5, u"1.234,50\u00a0US$"},
        {QLocale::c(), 1.5, u"US$1.50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AISettingsModel::costText(c.dollars, c.locale), QString::fromUtf16(c.shown)) << c.locale.name().toStdString();
}

// Builds a successful Responses reply with one "OK" text output and the given token counts, which
// the pane is expected to add up: 7 in and 2 out show as 9.
FakeHttpResponse okAnswer(int input, int output)
{
    const QJsonObject body{
        {"output", QJsonArray{QJsonObject{{"type", "message"},
                                          {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", "OK"}}}}}}},
        {"usage", QJsonObject{{"input_tokens", input}, {"output_tokens", output}}}};
    return FakeHttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Each test gets its own server, store and pane, so keys, limits and usage never carry over from
// one test to the next.
class AIPaneFixture : public ::testing::Test
{
protected:
    AIPaneFixture()
        : harness(false, std::nullopt, [this](StoreHarness &files, MailStoreServices &services) {
            // The key store comes first because the service is built on it. The service is pointed
            // at the fake server's address, so requests stay on this machine. The store's services
            // get only a raw pointer; the fixture keeps ownership.
            keys = std::make_unique<OpenAIKeyStore>(files.secrets);
            openAI = std::make_unique<OpenAIService>(files.network, *keys, QUrl(server.baseUrl()));
            services.openAI = openAI.get();
        })
    {
        pane = harness.show(new AISettingsView(harness.context()));
        key = child<QLineEdit>(pane, QStringLiteral("aiKeyField"));
        saveKey = child<QPushButton>(pane, QStringLiteral("saveAIKeyButton"));
        remove = child<QPushButton>(pane, QStringLiteral("removeAIKeyButton"));
        test = child<QPushButton>(pane, QStringLiteral("testAIConnectionButton"));
        status = child<QLabel>(pane, QStringLiteral("aiStatusLine"));
    }

    // Types at the end of whatever the field already holds, so the field must be empty for an
    // exact key. The wait accepts any non-empty status, success or not; the caller has to check
    // the text.
    void saveTheKey(const QString &text)
    {
        QTest::keyClicks(key, text);
        QTest::mouseClick(saveKey, Qt::LeftButton);
        ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }));
    }

    // These three stand before harness because members are built in declaration order and the
    // harness callback assigns and uses them. Destruction runs in reverse, so the service outlives
    // the harness that was handed a pointer to it.
    FakeHttpServer server;
    std::unique_ptr<OpenAIKeyStore> keys;
    std::unique_ptr<OpenAIService> openAI;
    SettingsHarness harness;
    AISettingsView *pane = nullptr;
    QLineEdit *key = nullptr;
    QPushButton *saveKey = nullptr;
    QPushButton *remove = nullptr;
    QPushButton *test = nullptr;
    QLabel *status = nullptr;
};

} // namespace

TEST_F(AIPaneFixture, SaveTestAndRemoveTheKey)
{
    // Blank input does not count as a key: saving stays disabled, and with nothing stored there is
    // nothing to test or remove.
    QTest::keyClicks(key, QStringLiteral("  \t "));
    EXPECT_FALSE(saveKey->isEnabled());
    EXPECT_FALSE(test->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    key->clear();
    saveTheKey(QStringLiteral(" sk-test "));
    EXPECT_EQ(status->text(), QStringLiteral("Key saved securely."));
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_TRUE(child<QLabel>(pane, QStringLiteral("aiKeySavedLabel"))->isVisible());
    EXPECT_FALSE(key->isVisible());
    // The key was typed with a space on both sides; the stored bytes show that it is trimmed
    // before saving.
    EXPECT_EQ(harness.files.secrets.item(QStringLiteral("com.example.Pelmar.openai"), QStringLiteral("api-key")),
              QByteArray("sk-test"));

    // A successful test counts one request and its tokens.
    server.enqueue("POST", "/v1/responses", okAnswer(7, 2));
    auto *requests = child<QLabel>(pane, QStringLiteral("aiRequestsValue"));
    EXPECT_EQ(requests->text(), QStringLiteral("0 / 500"));
    QTest::mouseClick(test, Qt::LeftButton);
    // Checked before the event loop runs again, so the button has to be disabled within the click
    // itself, not when the answer arrives.
    EXPECT_FALSE(test->isEnabled());
    ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Connection successful."));
    EXPECT_EQ(requests->text(), QStringLiteral("1 / 500"));
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("aiTokensValue"))->text(), QStringLiteral("9"));

    // A refused removal says nothing of a removal and keeps the key.
    clickToggle(child<QCheckBox>(pane, QStringLiteral("aiTriageToggle")));
    ASSERT_TRUE(harness.store->aiAutomaticTriage());
    // Only the next removal fails, which lets the second click below succeed without any reset.
    harness.files.secrets.failNext(InMemorySecretStore::Operation::remove, -25293);
    status->clear();
    // The spy exists before the click so that no refresh is missed. The loop waits for the button
    // to be enabled again rather than for a status text, since a refusal need not write one; a
    // wait without any refresh ends the test.
    QSignalSpy refreshed(pane, &AISettingsView::refreshed);
    QTest::mouseClick(remove, Qt::LeftButton);
    while (!remove->isEnabled())
        ASSERT_TRUE(refreshed.wait(15000));
    EXPECT_NE(status->text(), QStringLiteral("Key removed from Keychain."));
    EXPECT_TRUE(harness.store->aiKeyIsConfigured());
    // The refusal is reported through the store's error message. Only its start is compared, and a
    // missing message becomes an empty string that fails the check.
    EXPECT_TRUE(harness.store->errorMessage().value_or(QString()).startsWith(QStringLiteral("Could not remove the OpenAI key: ")));

    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Key removed from Keychain."));
    // Removing the key also turns off the triage that depends on it and brings the entry field
    // back.
    EXPECT_FALSE(harness.store->aiAutomaticTriage());
    EXPECT_TRUE(key->isVisible());
    EXPECT_FALSE(harness.files.secrets.item(QStringLiteral("com.example.Pelmar.openai"), QStringLiteral("api-key")));
}

TEST_F(AIPaneFixture, ARefusedKeySaveKeepsTheFieldAndAnOldKey)
{
    // The old key goes straight into the secret store, past the pane, and from the next line on
    // every operation is set to fail until clearFailures.
    harness.files.secrets.setItem(QStringLiteral("com.example.Pelmar.openai"), QStringLiteral("api-key"), "sk-old");
    harness.files.secrets.failAll(-25308);
    QTest::keyClicks(key, QStringLiteral("sk-new"));
    QSignalSpy refreshed(pane, &AISettingsView::refreshed);
    QTest::mouseClick(saveKey, Qt::LeftButton);
    while (!saveKey->isEnabled())
        ASSERT_TRUE(refreshed.wait(15000));
    // No status is shown for the failed save, and the typed key stays in the field so that the
    // user can try again.
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(key->text(), QStringLiteral("sk-new"));
    harness.files.secrets.clearFailures();
    EXPECT_EQ(harness.files.secrets.item(QStringLiteral("com.example.Pelmar.openai"), QStringLiteral("api-key")),
              QByteArray("sk-old"));
}

TEST_F(AIPaneFixture, StepperShowsAStoredLimitUnclampedAndTheCostFollowsTheLocale)
{
    // A limit of 1 is below the stepper's lowest value of 10. Showing it must not raise it in the
    // store, and one step up gives 11. The title is read without a wait, so the pane has to follow
    // the store at once.
    harness.store->setAiMonthlyRequestLimit(1);
    auto *title = child<QLabel>(pane, QStringLiteral("aiLimitTitle"));
    auto *down = child<QToolButton>(pane, QStringLiteral("aiLimitDown"));
    auto *up = child<QToolButton>(pane, QStringLiteral("aiLimitUp"));
    EXPECT_EQ(title->text(), QStringLiteral("Monthly request limit: 1"));
    EXPECT_EQ(harness.store->aiMonthlyRequestLimit(), 1);
    EXPECT_FALSE(down->isEnabled());
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(harness.store->aiMonthlyRequestLimit(), 11);
    // 4990 + 10 lands exactly on the upper end, where the up button is disabled.
    harness.store->setAiMonthlyRequestLimit(4990);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(harness.store->aiMonthlyRequestLimit(), 5000);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("aiRequestsValue"))->text(), QStringLiteral("0 / 5000"));

    auto *cost = child<QLabel>(pane, QStringLiteral("aiCostValue"));
    // Changing the pane's locale alone must redraw the cost; no usage changes in between. The
    // United States and Canada differ only in the sign's prefix.
    pane->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(cost->text(), QStringLiteral("$0.00"));
    pane->setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(cost->text(), QStringLiteral("0,00\u00a0US$"));
    pane->setLocale(QLocale(QLocale::English, QLocale::Canada));
    EXPECT_EQ(cost->text(), QStringLiteral("US$0.00"));

    auto *model = child<QComboBox>(pane, QStringLiteral("aiModelPicker"));
    EXPECT_EQ(model->itemText(0), QStringLiteral("Luna — Lowest cost"));
    EXPECT_EQ(model->itemText(1), QStringLiteral("Terra — Higher quality"));
}

TEST_F(AIPaneFixture, ATestAtTheLimitFailsWithoutARequest)
{
    saveTheKey(QStringLiteral("sk-test"));
    harness.store->setAiMonthlyRequestLimit(10);
    // The usage is read, changed and written back so that its other fields keep their values. Ten
    // requests against a limit of ten count as used up.
    AIMonthlyUsage usage = harness.store->aiUsage();
    usage.requests = 10;
    harness.store->setAiUsage(usage);
    // Clears the text left by saving the key, which would otherwise satisfy the wait below.
    status->clear();
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Connection failed. Review the Pelmar alert for details."));
    // The limit is enforced before anything is sent: the server has seen no request at all, from
    // the save or from the test.
    EXPECT_TRUE(server.requests().isEmpty());
}
