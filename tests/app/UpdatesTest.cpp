// Update checks against a local HTTPS feed signed with a key made for the test: a newer
// version reaches the banner, and bad signatures, older versions, refused answers and
// dropped connections do not; preview builds never check.
#include "AppTestSupport.h"

#include "app/Ed25519Signature.h"
#include "app/MainWindow.h"
#include "common/FakeHttpServer.h"
#include "platform/SoftwareUpdater.h"
#include "views/shell/UpdateAvailableBanner.h"
#include "views/shell/UpdateController.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace pelmar;

// Receives the URLs the program asks the desktop to open, in place of the browser.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Kept in order and with repeats, so comparing the whole list also catches a page opened
    // twice.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name as text, so it must remain an invokable slot called
    // open with a single URL parameter.
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

// A fresh Ed25519 key pair and the signing half of the feed's publisher.
class FeedSigner
{
public:
    FeedSigner()
    {
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        // With m_key still null, OpenSSL allocates the key here and this object owns it until the
        // destructor. The context is needed only for the generation and can go at once.
        EVP_PKEY_keygen(context, &m_key);
        EVP_PKEY_CTX_free(context);
    }
    ~FeedSigner() { EVP_PKEY_free(m_key); }

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        // Goes in as the room in the buffer and comes back as the bytes written; a raw Ed25519
        // public key is 32 bytes, with no encoding around it.
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &length);
        return raw;
    }

    QByteArray sign(const QByteArray &message) const
    {
        // An Ed25519 signature is 64 bytes whatever the length of the message.
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // The digest argument is null because Ed25519 has its hash built in; OpenSSL refuses a
        // separate one. For the same reason the message is signed in one call, not fed in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }

    // Wraps the payload as base64 beside its signature, so the signature covers the exact payload
    // bytes and not the JSON around them. Passing a signature replaces the matching one, which is
    // how a test makes a feed that must be refused.
    QByteArray feed(const QByteArray &payload, std::optional<QByteArray> signature = std::nullopt) const
    {
        return QByteArrayLiteral("{\"payload\":\"") + payload.toBase64() + QByteArrayLiteral("\",\"signature\":\"")
            + signature.value_or(sign(payload)).toBase64() + QByteArrayLiteral("\"}");
    }

private:
    EVP_PKEY *m_key = nullptr;
};

// Puts the same text in both version fields, so the tests can expect the bare number, such as
// "Pelmar 9.9.9 is available". The text goes in unescaped and must not contain quotes or
// backslashes.
QByteArray payloadFor(const char *version)
{
    return QByteArrayLiteral("{\"version\":\"") + version
        + QByteArrayLiteral("\",\"displayVersion\":\"") + version
        + QByteArrayLiteral("\",\"downloadPage\":\"https://downloads.example/pelmar\"}");
}

TEST(Ed25519, KnownAnswerAndTamperedInputs)
{
    // First test vector of RFC 8032: the empty message.
    const QByteArray key = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray signature = QByteArray::fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(Ed25519Signature::verify(key, QByteArray(), signature));
    // The signature belongs to the empty message, so a single added byte must make it fail.
    EXPECT_FALSE(Ed25519Signature::verify(key, QByteArrayLiteral("x"), signature));
    QByteArray flipped = signature;
    // Flips the lowest bit of one byte and leaves the length right, so the refusal comes from the
    // mathematics and not from a size check.
    flipped[5] = char(flipped[5] ^ 1);
    EXPECT_FALSE(Ed25519Signature::verify(key, QByteArray(), flipped));
    // A key of 31 bytes or a signature of 63 must give false, as a wrong length is an ordinary
    // refusal for the caller.
    EXPECT_FALSE(Ed25519Signature::verify(key.left(31), QByteArray(), signature));
    EXPECT_FALSE(Ed25519Signature::verify(key, QByteArray(), signature.left(63)));
    // Encoding the key and reading it back must give the same 32 bytes; text that yields no usable
    // key gives no value.
    EXPECT_EQ(Ed25519Signature::publicKeyFromBase64(QString::fromLatin1(key.toBase64())), key);
    EXPECT_FALSE(Ed25519Signature::publicKeyFromBase64(QStringLiteral("c2hvcnQ=")).has_value());
}

// Each test gets its own server and key pair. The harness is a local of the test body, so the
// application is gone before the server and the signer are destroyed.
class UpdatesTest : public ::testing::Test
{
protected:
    // Automatic checks stay off unless a test is about them, so only its own checks read the
    // answers it queues.
    std::unique_ptr<test::AppHarness> start(bool preview = false, std::optional<QString> feedUrl = std::nullopt,
                                            bool automatic = false)
    {
        PelmarApp::Dependencies dependencies;
        Configuration::Table build;
        // Without an override the application asks the fixture's server, at the same path the
        // tests queue their answers for.
        build.insert(QStringLiteral("PelmarUpdatesFeedURL"), feedUrl.value_or(server.url(QStringLiteral("/appcast.json")).toString()));
        if (preview)
            build.insert(QStringLiteral("PelmarPreviewBuild"), QStringLiteral("true"));
        dependencies.configuration = Configuration({}, build);
        // The application gets only the public half, so a feed passes when this fixture's signer
        // signed it and fails under any other key.
        dependencies.updatesPublicKey = signer.publicKey();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities with the test server's own, so the certificate check
        // stays on and still accepts the local server.
        tls.setCaCertificates(server.caCertificates());
        dependencies.updatesTls = tls;
        auto harness = std::make_unique<test::AppHarness>(std::move(dependencies), [automatic](UserDefaults &defaults) {
            defaults.setBoolean(QString::fromLatin1(SoftwareUpdater::automaticChecksKey), automatic);
        });
        // Marks the tour as done before a test opens the main window, which happens only after
        // start has returned.
        harness->defaults().setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
        return harness;
    }

    // Runs a user-initiated check and returns (found version, error).
    static std::pair<std::optional<QString>, std::optional<QString>> userCheck(UpdateController &updates)
    {
        // The spy exists before the check begins, so a result sent during the call itself is
        // recorded too.
        QSignalSpy finished(&updates, &UpdateController::userCheckFinished);
        updates.checkForUpdatesNow();
        // Waits only when nothing has arrived yet: wait looks for a further signal, and after an
        // immediate result it would run into the 20 second limit.
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(20000));
        }
        // After a timeout there is no first signal to read. The failed expectation above does not
        // leave the function, since an ASSERT cannot be used where a value is returned.
        if (finished.isEmpty())
            return {};
        return {finished.first().at(0).value<std::optional<QString>>(), finished.first().at(1).value<std::optional<QString>>()};
    }

    // Reduces the banner to one string: empty when hidden, "preview" for the preview notice,
    // otherwise the update text. It asks isHidden and not isVisible because a widget counts as
    // visible only when its parents are shown as well.
    static QString bannerText(MainWindow &window)
    {
        auto *banner = window.updateBanner();
        if (banner->isHidden())
            return {};
        if (!banner->findChild<QWidget *>(QStringLiteral("updatePreviewNotice"))->isHidden())
            return QStringLiteral("preview");
        return banner->findChild<QLabel *>(QStringLiteral("updateAvailableText"))->text();
    }

    test::FakeHttpServer server{test::FakeHttpServer::Transport::tls};
    FeedSigner signer;
};

TEST_F(UpdatesTest, NewerSignedVersionShowsTheBannerAndALaterEmptyCheckHidesIt)
{
    auto harness = start();
    MainWindow *window = harness->app->openMainWindow();
    // The answers are used in the order queued: the first check gets 9.9.9, the second 0.0.1,
    // which is older than the running version.
    server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::json(200, signer.feed(payloadFor("9.9.9"))));
    server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::json(200, signer.feed(payloadFor("0.0.1"))));

    UpdateController &updates = harness->app->updates();
    auto [found, error] = userCheck(updates);
    EXPECT_EQ(found, QStringLiteral("9.9.9"));
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(updates.availableDownloadPage(), QUrl(QStringLiteral("https://downloads.example/pelmar")));
    EXPECT_EQ(bannerText(*window), QStringLiteral("Pelmar 9.9.9 is available"));
    EXPECT_NE(window->updateBanner()->findChild<QPushButton *>(QStringLiteral("updateButton")), nullptr);
    EXPECT_TRUE(updates.lastCheckDate().has_value());
    // The check's own answer: an alert over the window offering the page, never an install.
    auto *alert = window->findChild<QMessageBox *>(QStringLiteral("alert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Pelmar 9.9.9 is available"));
    auto *open = alert->findChild<QPushButton *>(QStringLiteral("openDownloadPageButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(alert->defaultButton(), open);
    // Closes the alert without opening the page, so the URL recorded below can only come from the
    // banner.
    alert->findChild<QPushButton *>(QStringLiteral("laterButton"))->click();

    // The banner's button only opens the found version's page in the browser.
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    QTest::mouseClick(window->updateBanner()->findChild<QPushButton *>(QStringLiteral("updateButton")), Qt::LeftButton);
    // The handler is registered for the whole process and points at a local object, so it is
    // removed right after the click.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://downloads.example/pelmar"))});
    // Still the one request of the first check: pressing the button starts no new check and no
    // download from this server.
    EXPECT_EQ(server.requestCount(), 1);

    auto [older, olderError] = userCheck(updates);
    // Neither a version nor an error is how a check says that nothing newer exists; it also clears
    // the version found before.
    EXPECT_FALSE(older.has_value());
    EXPECT_FALSE(olderError.has_value());
    EXPECT_FALSE(updates.availableVersion().has_value());
    EXPECT_EQ(bannerText(*window), QString());
}

TEST_F(UpdatesTest, FailuresAreReportedAndKeepWhatWasFound)
{
    auto harness = start();
    MainWindow *window = harness->app->openMainWindow();
    UpdateController &updates = harness->app->updates();
    server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::json(200, signer.feed(payloadFor("2.0.0"))));
    // Sets up the version that has to survive every failure below.
    ASSERT_EQ(userCheck(updates).first, QStringLiteral("2.0.0"));

    const QByteArray payload = payloadFor("3.0.0");
    QByteArray forged = signer.sign(payload);
    // Changes one bit of a signature that was right for this payload.
    forged[0] = char(forged[0] ^ 0x40);
    FeedSigner stranger;
    // The first two fail on the signature. The third and fourth are signed correctly, so their
    // contents must cause the refusal: a version with a suffix, then a plain http page with no
    // display version. The last is not JSON at all.
    const QByteArray cases[] = {
        signer.feed(payload, forged),                      // bad signature
        signer.feed(payload, stranger.sign(payload)),     // signed by another key
        signer.feed(payloadFor("3.0.0-beta")),            // not a plain version
        signer.feed(QByteArrayLiteral("{\"version\":\"3.0.0\",\"downloadPage\":\"http://downloads.example/\"}")),
        QByteArrayLiteral("not json"),
    };
    // All cases run on one controller, so each check must also work after the failure before it.
    // The body is printed because the loop would not otherwise show which case broke.
    for (const QByteArray &body : cases) {
        server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::json(200, body));
        auto [found, error] = userCheck(updates);
        EXPECT_FALSE(found.has_value());
        EXPECT_TRUE(error.has_value()) << body.constData();
    }
    server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::text(500, "down"));
    // The status code must appear in the error text; a missing error becomes an empty string and
    // fails the same expectation.
    EXPECT_TRUE(userCheck(updates).second.value_or(QString()).contains(QStringLiteral("500")));
    test::FakeHttpResponse dropped;
    dropped.dropConnection = true;
    server.enqueue("GET", QStringLiteral("/appcast.json"), dropped);
    EXPECT_TRUE(userCheck(updates).second.has_value());

    // No failure replaces the version found before.
    EXPECT_EQ(bannerText(*window), QStringLiteral("Pelmar 2.0.0 is available"));
}

TEST_F(UpdatesTest, PreviewBuildNeverChecksAndShowsItsNotice)
{
    // Automatic checks are asked for on purpose, so the preview flag alone must keep them off.
    auto harness = start(/*preview=*/true, std::nullopt, /*automatic=*/true);
    MainWindow *window = harness->app->openMainWindow();
    UpdateController &updates = harness->app->updates();
    QSignalSpy finished(&updates, &UpdateController::userCheckFinished);
    // Goes through the application's command, the path a user takes, and not straight to the
    // controller as userCheck does.
    harness->app->command(QStringLiteral("checkForUpdatesCommand"))->trigger();
    EXPECT_TRUE(finished.isEmpty());
    // A request that must not come can only be waited for, so this always costs the full 300
    // milliseconds when the test passes.
    EXPECT_FALSE(server.waitForRequests(1, std::chrono::milliseconds(300)));
    EXPECT_FALSE(updates.automaticChecksEnabled());
    EXPECT_FALSE(updates.automaticDownloadsEnabled());
    // The setter may be called in a preview build, but the setting must still read as off
    // afterwards.
    updates.setAutomaticChecksEnabled(true);
    EXPECT_FALSE(updates.automaticChecksEnabled());
    EXPECT_EQ(bannerText(*window), QStringLiteral("preview"));
}

TEST_F(UpdatesTest, PlainHttpFeedLeavesUpdatesOff)
{
    auto harness = start(false, QStringLiteral("http://127.0.0.1:1/appcast.json"));
    // The address is refused with an error through the usual finished signal, so the user gets an
    // answer and not silence.
    auto [found, error] = userCheck(harness->app->updates());
    EXPECT_FALSE(found.has_value());
    EXPECT_TRUE(error.has_value());
}

TEST(UpdateVersionText, BuildVersionIsAppendedOnlyWhenItDiffers)
{
    EXPECT_EQ(UpdateController::versionText(QStringLiteral("1.2"), QStringLiteral("1.2")), QStringLiteral("1.2"));
    EXPECT_EQ(UpdateController::versionText(QStringLiteral("1.2"), QStringLiteral("57")), QStringLiteral("1.2 (57)"));
    // An empty display version reads as "Unknown", with the build version still appended.
    EXPECT_EQ(UpdateController::versionText(QString(), QStringLiteral("57")), QStringLiteral("Unknown (57)"));
    EXPECT_EQ(UpdateController::versionText(QStringLiteral("1.2"), std::nullopt), QStringLiteral("1.2"));
    // The parts are compared as numbers: 10 is above 9, though as text "0.10.0" would sort before
    // "0.9.9".
    EXPECT_TRUE(SoftwareUpdater::isNewer(QStringLiteral("0.10.0"), QStringLiteral("0.9.9")));
    EXPECT_FALSE(SoftwareUpdater::isNewer(QStringLiteral("0.1.0"), QStringLiteral("0.1.0")));
    // The leading 1 would beat 0, but a part that is not a plain number makes the whole version
    // not newer.
    EXPECT_FALSE(SoftwareUpdater::isNewer(QStringLiteral("1.0x"), QStringLiteral("0.1.0")));
}

} // namespace

namespace {

TEST_F(UpdatesTest, AutomaticChecksRunAtStartAndDailyWhileTurnedOn)
{
    // Queued before the application starts, because the first automatic check goes out without any
    // action by the test.
    server.enqueue("GET", QStringLiteral("/appcast.json"), test::FakeHttpResponse::json(200, signer.feed(payloadFor("5.0.0"))));
    auto harness = start(false, std::nullopt, /*automatic=*/true);
    UpdateController &updates = harness->app->updates();
    ASSERT_TRUE(server.waitForRequests(1));
    // The server has seen the request by now, but the answer still has to travel back and be
    // verified, so the version is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.availableVersion().has_value(); }, 5000));
    EXPECT_EQ(updates.availableVersion(), QStringLiteral("5.0.0"));

    // Moves the harness's own clock, so a day passes at once. Nothing is queued for this second
    // request.
    harness->store.clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(server.waitForRequests(2));

    // A failed automatic check (404 here) keeps the version found before and shows no alert.
    QSignalSpy changed(&updates, &UpdateController::changed);
    // Waits until the failed answer has been handled; otherwise the next line could pass merely
    // because the old version had not been touched yet.
    ASSERT_TRUE(changed.wait(20000));
    EXPECT_EQ(updates.availableVersion(), QStringLiteral("5.0.0"));

    updates.setAutomaticChecksEnabled(false);
    EXPECT_FALSE(updates.automaticChecksEnabled());
    EXPECT_FALSE(updates.automaticDownloadsAllowed());
    harness->store.clock.advance(std::chrono::hours(24));
    // The count is the total since the server started, so 3 means one more than the two already
    // seen.
    EXPECT_FALSE(server.waitForRequests(3, std::chrono::milliseconds(300)));
}

} // namespace

#include "UpdatesTest.moc"
