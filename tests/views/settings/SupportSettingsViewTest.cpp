// The Support pane over a real account store and the TLS fake account service: the length
// rules in perceived characters, the signed-out state, a request sent trimmed and the
// answer shown, and a failure kept as plain text with the form intact.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "common/FakeAccountService.h"
#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "stores/account/AccountStore.h"
#include "views/settings/SupportSettingsView.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace pelmar;
using namespace pelmar::test;

namespace {

TEST(SupportRequestForm, MinimumLengthsCountWhatTheUserSees)
{
    struct Case {
        QString subject, message;
        bool canSend;
    };
    const QString ten = QStringLiteral("0123456789");
    // The rows sit on or just under the two minimums, three characters for the subject and ten for
    // the message, counted after trimming. Three flags take twelve UTF-16 units but count as
    // three, so they pass. Two flags count as two, although their eight units would satisfy a
    // check on QString::size(). Nine accented letters, eighteen units long, fall short of ten in
    // the same way.
    const Case cases[] = {
        {QStringLiteral("ab"), ten, false},
        {QStringLiteral(" ab "), ten, false},
        {QStringLiteral("abc"), ten, true},
        {QStringLiteral("abc"), QStringLiteral("\n012345678\n\n"), false},
        // Three flags of two code points each, and an accent written as a combining mark.
        {QStringLiteral("🇩🇪🇫🇷🇮🇹"), ten, true},
        {QStringLiteral("🇩🇪🇫🇷"), ten, false},
        {QStringLiteral("e\u0301e\u0301"), ten, false},
        {QStringLiteral("abc"), QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), false},
        {QStringLiteral("abc"), QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SupportRequestForm::canSend(c.subject, c.message), c.canSend)
            << c.subject.toStdString() << " / " << c.message.toStdString();
    EXPECT_EQ(SupportRequestForm::categories().size(), 7);
}

// Every test starts signed out with the pane already on screen, because the constructor neither
// bootstraps the store nor signs in. A test that needs an account calls signIn() itself, before or
// after filling in the form.
class SupportPaneFixture : public ::testing::Test
{
protected:
    SupportPaneFixture()
    {
        fake.addUser(QStringLiteral("owner@example.com"), QStringLiteral("secret"));
        AccountStoreServices services;
        services.network = &network;
        services.secrets = &secrets;
        services.baseUrl = fake.baseUrl();
        services.tls = fake.tls();
        services.configuration = Configuration({}, {});
        // Accepts any address without opening it, so no browser starts during a test.
        services.openUrl = [](const QUrl &) { return true; };
        accounts = std::make_unique<AccountStore>(std::move(services));
        SettingsPaneContext context = harness.context();
        context.accountStore = accounts.get();
        pane = harness.show(new SupportSettingsView(context));
        subject = child<QLineEdit>(pane, QStringLiteral("supportSubjectField"));
        message = child<QPlainTextEdit>(pane, QStringLiteral("supportMessageEditor"));
        send = child<QPushButton>(pane, QStringLiteral("sendToSupportButton"));
        result = child<QLabel>(pane, QStringLiteral("supportResultLine"));
        signInNote = child<QLabel>(pane, QStringLiteral("supportSignInNote"));
    }

    // Bootstrap is waited for before the sign-in starts, so the two never overlap. The ASSERT at
    // the end leaves only this helper, so after a failed sign-in the calling test still runs on.
    void signIn()
    {
        auto bootstrapping = accounts->bootstrap();
        pelmar::test::waitFor(std::move(bootstrapping));
        pelmar::test::waitFor(accounts->signIn(QStringLiteral("owner@example.com"), QStringLiteral("secret")));
        ASSERT_TRUE(accounts->credentials());
    }

    // Types through key events, so the pane sees the edits as it would a user's. A line break
    // becomes a Return key: "\n The inbox \n" splits into an empty line, " The inbox " and another
    // empty line, giving Return, the text, Return.
    void fill(const QString &subjectText, const QString &messageText)
    {
        QTest::keyClicks(subject, subjectText);
        message->setFocus();
        const QStringList lines = messageText.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(message, Qt::Key_Return);
            QTest::keyClicks(message, lines.at(i));
        }
    }

    // The button must go off within the click itself, before any answer arrives, so a second click
    // cannot send the request twice. The wait ends at the first non-empty result line, so it
    // proves an answer only if the line was empty beforehand.
    void pressSend()
    {
        ASSERT_TRUE(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        EXPECT_FALSE(send->isEnabled());
        ASSERT_TRUE(waitForLabel(pane, result, [](const QString &t) { return !t.isEmpty(); }));
    }

    // The store holds plain pointers to network and secrets. Both are declared before it, and
    // members are destroyed in reverse order, so the store goes first.
    SettingsHarness harness;
    QNetworkAccessManager network;
    FakeAccountService fake;
    InMemorySecretStore secrets;
    std::unique_ptr<AccountStore> accounts;
    SupportSettingsView *pane = nullptr;
    QLineEdit *subject = nullptr;
    QPlainTextEdit *message = nullptr;
    QPushButton *send = nullptr;
    QLabel *result = nullptr;
    QLabel *signInNote = nullptr;
};

} // namespace

TEST_F(SupportPaneFixture, SignedOutTheButtonStaysOffWhateverIsTyped)
{
    // Both texts are well over their minimums, so the missing account is the one thing keeping the
    // button off.
    fill(QStringLiteral("Sync stalls"), QStringLiteral("The inbox stops refreshing after an hour."));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(signInNote->isVisible());
    signIn();
    // Nothing was typed since signing in, so the pane has to react to the store's change and not
    // just to edits.
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(signInNote->isVisible());
}

TEST_F(SupportPaneFixture, ARequestIsSentTrimmedAndTheAnswerShown)
{
    signIn();
    fill(QStringLiteral("  Sync stalls  "), QStringLiteral("\n The inbox stops refreshing. \n"));
    pressSend();
    EXPECT_EQ(result->text(), QStringLiteral("Thanks, we received your request."));
    EXPECT_EQ(result->textFormat(), Qt::PlainText);
    // A successful send empties both fields, and the empty form is why the button is off again at
    // the end.
    EXPECT_TRUE(subject->text().isEmpty());
    EXPECT_TRUE(message->toPlainText().isEmpty());
    EXPECT_EQ(child<QComboBox>(pane, QStringLiteral("supportCategoryPicker"))->currentText(), QStringLiteral("Bug report"));
    EXPECT_FALSE(send->isEnabled());

    // The server's record can hold sign-in traffic too, so the path picks out the support request,
    // and the last match wins. With no match, sent stays default-made and the body comparisons
    // below fail on empty strings.
    RecordedRequest sent;
    for (const RecordedRequest &request : fake.server.requests()) {
        if (request.path == QLatin1String("/api/support"))
            sent = request;
    }
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(body.value("category").toString(), QStringLiteral("Bug report"));
    EXPECT_EQ(body.value("subject").toString(), QStringLiteral("Sync stalls"));
    EXPECT_EQ(body.value("message").toString(), QStringLiteral("The inbox stops refreshing."));
}

TEST_F(SupportPaneFixture, AFailureIsShownAsPlainTextAndTheFormKept)
{
    signIn();
    // This handler answers 503 to whatever it is given, so it goes in after signIn(), which needs
    // real answers.
    fake.server.setHandler([](const RecordedRequest &) {
        return FakeHttpResponse::json(503, R"({"message":"<b>Down</b> for maintenance."})");
    });
    fill(QStringLiteral("Billing"), QStringLiteral("I was charged twice this month."));
    pressSend();
    EXPECT_EQ(result->text(), QStringLiteral("<b>Down</b> for maintenance."));
    EXPECT_EQ(result->textFormat(), Qt::PlainText);
    EXPECT_EQ(subject->text(), QStringLiteral("Billing"));
    EXPECT_EQ(message->toPlainText(), QStringLiteral("I was charged twice this month."));
    // The kept text still meets the minimums, so the user can try again without typing anything.
    EXPECT_TRUE(send->isEnabled());
}
