// The HTML body view: the wrapper document, reloads only on changed inputs, a real
// offscreen view of hostile, inline-image and linked bodies, and the text it shows with its
// reason when the web engine cannot start or a page's web process ends.
#include "ReaderTestSupport.h"

#include "common/FakeHttpServer.h"
#include "views/reader/EmailHTMLDocument.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/LinkedMessageTextView.h"
#include "views/reader/MessageBodyEngine.h"
#include "views/reader/MessageBodyPage.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace pelmar;
using namespace pelmar::test;

// Factors such as 0.92 and 1.1 have no exact binary form, so the product with 100 has to end up at
// the nearest whole number. The scale is printed with a failure, as one loop covers all cases.
TEST(EmailHTMLDocument, PercentageOfEveryTextScale)
{
    const std::pair<double, int> cases[] = {{0.85, 85},  {0.92, 92},  {1.0, 100},  {1.1, 110},
                                            {1.2, 120},  {1.35, 135}, {1.5, 150},  {1.65, 165},
                                            {1.8, 180},  {2.0, 200},  {2.25, 225}, {2.5, 250}};
    for (const auto &[scale, percent] : cases)
        EXPECT_EQ(EmailHTMLDocument::percentage(scale), percent) << scale;
}

TEST(EmailHTMLDocument, HeadGoesBeforeTheFirstClosingHeadInAnyCaseOrWrapsAFragment)
{
    // Three different channel values, so swapped channels would show in the "#112233" expected
    // below.
    const QColor link(0x11, 0x22, 0x33);
    // The same head is reused in the expected documents, so those comparisons test only where it
    // is placed.
    const QString head = EmailHTMLDocument::wrapperHead(1.1, link);
    EXPECT_TRUE(head.startsWith(u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>\n"));
    EXPECT_TRUE(head.contains(u"-webkit-text-size-adjust: 110% !important;"));
    EXPECT_TRUE(head.contains(u"a { color: #112233; cursor: pointer;"));
    EXPECT_TRUE(head.endsWith(u"\n</style>"));

    // The input has an upper-case closing head and a second, lower-case one at the end. The head
    // goes before the first only, and the tags keep their spelling.
    EXPECT_EQ(EmailHTMLDocument::responsiveDocument(QStringLiteral("<HTML><HEAD><title>t</title></HEAD><body>x</body></html></head>"), 1.1, link),
              QStringLiteral("<HTML><HEAD><title>t</title>") + head + QStringLiteral("</HEAD><body>x</body></html></head>"));
    // Without a closing head there is nowhere to insert, so the fragment is wrapped in a complete
    // document.
    EXPECT_EQ(EmailHTMLDocument::responsiveDocument(QStringLiteral("<p>fragment</p>"), 1.1, link),
              QStringLiteral("<html><head>") + head + QStringLiteral("</head><body><p>fragment</p></body></html>"));
    // An empty body still gets the wrapper and its scale: 2.5 becomes 250%.
    EXPECT_TRUE(EmailHTMLDocument::responsiveDocument(QString(), 2.5, link).contains(u"250% !important"));
}

TEST(EmailHTMLDocument, ReloadsOnlyWhenAnInputChanged)
{
    EmailHTMLDocument document;
    EmailHTMLInputs inputs{QStringLiteral("<p>a</p>"), {{QStringLiteral("cid:x"), QStringLiteral("data:image/png;base64,AA==")}}, false, 1.0};
    // Nothing has been recorded yet, so the first inputs must load. needsLoad only compares; the
    // inputs become the known state through recordLoad.
    EXPECT_TRUE(document.needsLoad(inputs));
    document.recordLoad(inputs);
    EXPECT_FALSE(document.needsLoad(inputs));

    // Each step starts again from the recorded inputs, so exactly one field differs and a field
    // left out of the comparison is found.
    auto changed = inputs;
    // One trailing space is enough: the HTML is compared as it is, not by what it would display.
    changed.html += QLatin1Char(' ');
    EXPECT_TRUE(document.needsLoad(changed));
    changed = inputs;
    changed.inlineImageSources.insert(QStringLiteral("cid:y"), QStringLiteral("data:image/png;base64,AQ=="));
    EXPECT_TRUE(document.needsLoad(changed));
    changed = inputs;
    changed.allowsRemoteImages = true;
    EXPECT_TRUE(document.needsLoad(changed));
    changed = inputs;
    changed.textScale = 1.1;
    EXPECT_TRUE(document.needsLoad(changed));
    changed.textScale = std::nan("");
    EXPECT_TRUE(document.needsLoad(changed));
    // NaN is unequal even to itself, so recording it does not settle the comparison and the same
    // inputs ask for a load again.
    document.recordLoad(changed);
    EXPECT_TRUE(document.needsLoad(changed)) << "a scale that compares unordered is always a change";
}

TEST(EmailHTMLDocument, PlainTextOfADocumentForTheFallback)
{
    // Reading /dev/zero or /dev/urandom never reaches an end, so a conversion that tried to load
    // the stylesheet or an image would hang or run out of memory here.
    const QString text = EmailHTMLDocument::plainText(QStringLiteral(
        "<html><head><link rel=\"stylesheet\" href=\"/dev/zero\"><style>p { color: red }</style></head>"
        "<body><p>Hello <b>there</b></p><img src=\"/dev/zero\"><img src=\"file:///dev/urandom\"></body></html>"));
    // The bold tag must not split the line, and the contents of the style element must not leak
    // into the text.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Hello there"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u"color"));
}

TEST(MessageBodyEngine, RootWithTheSandboxOnIsRefusedEveryWayOfSwitchingItOffIsSeen)
{
    using Launch = MessageBodyEngine::Launch;
    const QStringList app{QStringLiteral("pelmar")};
    struct Case
    {
        // Printed with a failed check, because a single loop runs the whole table.
        const char *name;
        Launch launch;
        bool available;
    };
    // The launch values are, in order: running as root, the sandbox variable being set, the flags
    // variable if there is one, and the program's arguments. The switch must stand as a whole
    // word, so "--no-sandboxing" does not count, while extra spaces and a single dash are
    // accepted. On the command line it counts only after the marker, and when the flags variable
    // is present the command line is not consulted, as the last case shows.
    const Case cases[] = {
        {"an ordinary user", {false, false, std::nullopt, app}, true},
        {"root", {true, false, std::nullopt, app}, false},
        {"root, variable set", {true, true, std::nullopt, app}, true},
        {"root, variable set but empty counts as set", {true, true, QByteArray(), app}, true},
        {"root, flags with the switch", {true, false, QByteArray("--disable-gpu  --no-sandbox"), app}, true},
        {"root, flags with a one-dash switch", {true, false, QByteArray("-no-sandbox"), app}, true},
        {"root, flags without the switch", {true, false, QByteArray("--disable-gpu"), app}, false},
        {"root, flags naming it inside another switch", {true, false, QByteArray("--no-sandboxing"), app}, false},
        {"root, switch after the marker",
         {true, false, std::nullopt, app + QStringList{QStringLiteral("--webengineargs"), QStringLiteral("--no-sandbox")}},
         true},
        {"root, switch before the marker is the program's own",
         {true, false, std::nullopt, app + QStringList{QStringLiteral("--no-sandbox"), QStringLiteral("--webEngineArgs")}},
         false},
        {"root, switch without the marker", {true, false, std::nullopt, app + QStringList{QStringLiteral("--no-sandbox")}}, false},
        {"root, flags replace the command line",
         {true, false, QByteArray("--disable-gpu"),
          app + QStringList{QStringLiteral("--webEngineArgs"), QStringLiteral("--no-sandbox")}},
         false},
    };
    for (const Case &c : cases) {
        // No value means the engine can start; a value is the line shown to the user, and it is
        // the same for every refused case.
        const std::optional<QString> reason = MessageBodyEngine::unavailableReason(c.launch);
        EXPECT_EQ(!reason.has_value(), c.available) << c.name;
        if (reason)
            EXPECT_EQ(*reason, QStringLiteral("Shown as plain text: web content cannot run as the root user with its sandbox on."));
    }
}

TEST(MessageBodyEngine, OneLineForEachWayAPageProcessEnds)
{
    // A normal end is no failure, so it gives no line.
    EXPECT_FALSE(MessageBodyEngine::terminationReason(QWebEnginePage::NormalTerminationStatus, 0));
    // The number appears only in the line for an abnormal end. The 11 given here and the 9 below
    // are left out of their texts.
    EXPECT_EQ(MessageBodyEngine::terminationReason(QWebEnginePage::CrashedTerminationStatus, 11),
              QStringLiteral("Shown as plain text: the web page process for this message crashed."));
    EXPECT_EQ(MessageBodyEngine::terminationReason(QWebEnginePage::KilledTerminationStatus, 9),
              QStringLiteral("Shown as plain text: the web page process for this message was stopped."));
    EXPECT_EQ(MessageBodyEngine::terminationReason(QWebEnginePage::AbnormalTerminationStatus, 1),
              QStringLiteral("Shown as plain text: the web page process for this message failed (exit status 1)."));
}

namespace {

const QByteArray onePixelGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Returns true only if a load finishes within 30 seconds and reports success. The wait counts only
// signals that arrive while it runs, so this suits loads that finish after setContent has
// returned. Where the signal comes during setContent, or no load starts, it would use up the whole
// time and return false.
bool setContentAndWait(EmailHTMLView &view, const EmailHTMLInputs &inputs)
{
    QSignalSpy finished(&view, &EmailHTMLView::loadFinished);
    view.setContent(inputs);
    return finished.wait(30000) && finished.first().first().toBool();
}

// PNG is lossless, so the red stays exactly (255, 0, 0), as the pixel search on the grabbed view
// requires.
QString redSquareDataUrl()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer must be open for writing before the image is saved into it; png receives the
    // bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// The folder is made first, as saving an image does not create it.
QString screenshotPath(const QString &name)
{
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

} // namespace

TEST(EmailHTMLView, HostileMessageReachesTheServerOnlyForImagesAndOnlyWhenAllowed)
{
    FakeHttpServer server;
    // Every path is answered with a valid image, so a request that gets through succeeds and is
    // recorded, whatever it asked for.
    server.setHandler([](const RecordedRequest &) {
        return FakeHttpResponse::text(200, onePixelGif).withHeader("Content-Type", "image/gif");
    });
    QString html = hostileMessage(server.baseUrl());
    // Written so that only a comparison after decoding references catches them: an image
    // preload (fetched as an image) and a refresh to a blank page.
    html.replace(QStringLiteral("</head>"),
                 QStringLiteral("<link rel=\"pre&#108;oad\" href=\"%1/preload-image.png\" as=\"image\">"
                                "<meta http-equiv=\"&#114;efresh\" content=\"0;url=about:blank\"></head>")
                     .arg(server.baseUrl()));

    EmailHTMLView blocked;
    ASSERT_TRUE(setContentAndWait(blocked, {html, {}, false, 1.0}));
    // Proves that the body was really rendered; otherwise a blank page would pass the checks for
    // no traffic.
    ASSERT_TRUE(pagePlainText(*blocked.page()).value_or(QString()).contains(u"Hostile body"));
    // Connections are counted besides requests, since a page can open a connection in advance
    // without sending anything over it.
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.requestCount(), 0);
    // The refresh to a blank page must not have moved the view away from its own document.
    EXPECT_EQ(blocked.page()->url(), blocked.page()->documentUrl());

    // With images allowed the transformer gives protocol-relative sources https, which
    // this plain server cannot answer: leave that image out here.
    QString withoutProtocolRelative = html;
    withoutProtocolRelative.remove(QRegularExpression(QStringLiteral("<img src=\"//[^>]*>")));
    // Makes sure the pattern removed something. If the sample body changed its wording, the image
    // would stay in without notice.
    ASSERT_NE(withoutProtocolRelative, html);
    EmailHTMLView allowed;
    ASSERT_TRUE(setContentAndWait(allowed, {withoutProtocolRelative, {}, true, 1.0}));
    ASSERT_TRUE(pagePlainText(*allowed.page()).has_value());
    QStringList paths;
    for (const RecordedRequest &request : server.requests())
        paths.append(request.path);
    // One image must have arrived, or the loop below would pass on an empty list and prove
    // nothing.
    EXPECT_TRUE(paths.contains(QStringLiteral("/img.png"))) << paths.join(u' ').toStdString();
    for (const QString &path : paths)
        EXPECT_TRUE(hostileImagePaths().contains(path)) << "not an image of the body: " << path.toStdString();
    EXPECT_EQ(allowed.page()->url(), allowed.page()->documentUrl());
}

TEST(EmailHTMLView, SameInputsKeepThePageAndTheScaleBecomesZoom)
{
    EmailHTMLView view;
    const EmailHTMLInputs inputs{QStringLiteral("<p>Hello</p>"), {}, false, 1.0};
    ASSERT_TRUE(setContentAndWait(view, inputs));
    view.setContent(inputs);
    // Read directly after the second call: equal inputs must not start another load.
    EXPECT_EQ(view.loadCount(), 1);

    auto larger = inputs;
    larger.textScale = 1.35;
    ASSERT_TRUE(setContentAndWait(view, larger));
    EXPECT_EQ(view.loadCount(), 2);
    // A changed scale loads the document again and is also applied as the page's zoom factor.
    EXPECT_DOUBLE_EQ(view.page()->zoomFactor(), 1.35);
}

TEST(EmailHTMLView, InlineImagesShowAndLinksOpenThroughTheOpener)
{
    EmailHTMLView view;
    QList<QUrl> opened;
    QEventLoop linkOpened;
    // The opener stores the address and ends the wait loop. Calling quit on a loop that is not
    // running has no effect, so an early address is found only in the list.
    view.setLinkOpener([&](const QUrl &url) {
        opened.append(url);
        linkOpened.quit();
    });
    // The size and the 40-pixel link blocks keep the layout predictable, so the fixed click points
    // below land on the first and second link.
    view.resize(480, 320);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString html = QStringLiteral(
        "<html><head><title>Inline</title></head><body>"
        "<p><a href=\"javascript:alert(1)\" style=\"display:block;height:40px\">Script link</a></p>"
        "<p><a href=\"https://example.com/offer\" style=\"display:block;height:40px\">Web link</a></p>"
        "<img src=\"cid:logo@example\" alt=\"logo\"></body></html>");
    // The image source is looked up by the full reference, including its "cid:" prefix, and
    // replaced by the data URL.
    ASSERT_TRUE(setContentAndWait(view, {html, {{QStringLiteral("cid:logo@example"), redSquareDataUrl()}}, false, 1.0}));

    // The web view does not handle mouse input itself; its focus proxy is the widget that does, so
    // the clicks must go there. It is fetched after the load has finished.
    QWidget *input = view.webView()->focusProxy();
    ASSERT_NE(input, nullptr);
    // The transformer turned the script link into "#": the click is refused and opens nothing.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(30, 90));
    // Waits only if the address has not arrived yet. After 20 seconds the timer ends the loop, so
    // a lost click fails the comparison below and does not hang the test.
    if (opened.isEmpty()) {
        QTimer::singleShot(20000, &linkOpened, &QEventLoop::quit);
        linkOpened.exec();
    }
    // The whole list is compared, so anything opened by the script link would be seen too.
    EXPECT_EQ(QUrl::toStringList(opened), QStringList{QStringLiteral("https://example.com/offer")});
    // "#" (what the script link became) stays within the document.
    EXPECT_EQ(view.page()->url().adjusted(QUrl::RemoveFragment), view.page()->documentUrl());

    // The frame follows the load: grab after each paint until the image shows.
    QImage shot;
    // The search looks at every second pixel in both directions, which cannot miss a 40-pixel
    // square. The last grab stays in shot for the screenshot.
    const bool red = waitUntilPainted(&view, [&] {
        shot = view.grab().toImage();
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                if (shot.pixelColor(x, y) == QColor(255, 0, 0))
                    return true;
        return false;
    });
    // Saved before the colour is judged, so a failing run leaves a picture to look at.
    ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("email-html-view.png"))));
    EXPECT_TRUE(red) << "the inline image is not on screen";
}

// As root the engine would end this test program if it were asked to start with its
// sandbox on; the view must show the text without asking it.
TEST(EmailHTMLView, AsRootWithTheSandboxOnTheBodyShowsAsTextWithItsReason)
{
    // Either the real or the effective user id being root is enough to run the test.
    if (::getuid() != 0 && ::geteuid() != 0)
        GTEST_SKIP() << "the engine refuses only the root user";
    // The environment belongs to the whole process and later tests depend on it. qgetenv returns
    // an empty value both for an unset variable and for one set to nothing, so whether it was set
    // is remembered separately.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const bool flagsSet = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The view decides between engine and text while it is constructed, so the variables need to
    // be absent only for this line. They are restored before the first assertion, because a failed
    // ASSERT leaves the test at once.
    auto view = std::make_unique<EmailHTMLView>();
    if (wasSet)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    if (flagsSet)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);

    // Neither a web view nor a page may exist here, so callers must expect null from both.
    EXPECT_EQ(view->webView(), nullptr);
    EXPECT_EQ(view->page(), nullptr);
    ASSERT_NE(view->fallbackView(), nullptr);
    ASSERT_NE(view->fallbackReasonLine(), nullptr);
    EXPECT_EQ(view->fallbackReasonLine()->text(),
              QStringLiteral("Shown as plain text: web content cannot run as the root user with its sandbox on."));
    // The reason line must not interpret its text as markup.
    EXPECT_EQ(view->fallbackReasonLine()->textFormat(), Qt::PlainText);
    QSignalSpy finished(view.get(), &EmailHTMLView::loadFinished);
    view->setContent({QStringLiteral("<p>Quarterly <b>figures</b> attached</p>"), {}, false, 1.0});
    // The text view is filled at once, so the signal has already been counted when setContent
    // returns. setContentAndWait would wait here for a second one that does not come.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.first().first().toBool());
    // The tags are gone and the words around the bold part remain on one line.
    EXPECT_TRUE(view->fallbackView()->text().contains(u"Quarterly figures attached"))
        << view->fallbackView()->text().toStdString();
}
