// Real page loads on the offscreen platform: what reaches a loopback server from a body
// with remote images off and on, a body over 2 MB, and what clicked links may open.
#include "DesktopUrlRecorder.h"
#include "ReaderTestSupport.h"

#include "common/FakeHttpServer.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/MessageBodyPage.h"
#include "views/reader/MessageBodyProfile.h"

#include <QDesktopServices>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

const QByteArray onePixelGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Answers any path with the same small image and status 200. What a page asked for is then read
// from the recorded requests, and a load cannot stop early because of an error reply.
struct RecordingServer
{
    FakeHttpServer server;
    RecordingServer()
    {
        server.setHandler([](const RecordedRequest &) {
            return FakeHttpResponse::text(200, onePixelGif).withHeader("Content-Type", "image/gif");
        });
    }
    QStringList paths() const
    {
        QStringList out;
        for (const RecordedRequest &r : server.requests())
            out.append(r.path);
        return out;
    }
};

// The spy exists before showDocument starts the load, so the signal cannot be missed. The result
// is false after 30 seconds without a signal or when loadFinished reports failure; its first
// argument is read only after wait() succeeded, since the list is empty otherwise.
bool showAndWait(MessageBodyPage &page, const QString &document)
{
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.showDocument(document);
    return finished.wait(30000) && finished.first().first().toBool();
}

} // namespace

TEST(MessageBodyPage, HostileBodyReachesNoServerWithRemoteImagesOff)
{
    RecordingServer recorder;
    MessageBodyPage page;
    // The page is used as constructed, so this pins the default: remote images are off until
    // someone allows them.
    ASSERT_FALSE(page.remoteImagesAllowed());
    ASSERT_TRUE(showAndWait(page, hostileMessage(recorder.server.baseUrl())));
    const auto text = pagePlainText(page);
    ASSERT_TRUE(text.has_value());
    // Finding the text proves that the body was really rendered. Without it, a blank page would
    // also pass the checks for zero requests.
    EXPECT_TRUE(text->contains(QStringLiteral("Hostile body")));
    // The refresh, the onload script and the form never took the page away.
    EXPECT_EQ(page.url(), page.documentUrl());
    // Connections are counted apart from requests, so a connection opened without sending anything
    // would fail here too.
    EXPECT_EQ(recorder.server.connectionCount(), 0) << recorder.paths().join(u' ').toStdString();
    EXPECT_EQ(recorder.server.requestCount(), 0);
}

TEST(MessageBodyPage, WithRemoteImagesOnOnlyImagesReachTheServer)
{
    RecordingServer recorder;
    MessageBodyPage page;
    // The choice is made before the document is shown, so it holds for the first load.
    page.setRemoteImagesAllowed(true);
    ASSERT_TRUE(showAndWait(page, hostileMessage(recorder.server.baseUrl())));
    ASSERT_TRUE(pagePlainText(page).has_value());
    const QStringList paths = recorder.paths();
    // At least one image has to arrive, because the loop below would pass on an empty list.
    EXPECT_TRUE(paths.contains(QStringLiteral("/img.png"))) << paths.join(u' ').toStdString();
    for (const QString &path : paths)
        EXPECT_TRUE(hostileImagePaths().contains(path)) << "not an image of the body: " << path.toStdString();
    EXPECT_EQ(page.url(), page.documentUrl());
}

TEST(MessageBodyPage, ABodyOverTwoMegabytesIsServedWhole)
{
    QString body = QStringLiteral("<html><body><p>START</p><pre>");
    const QString line = QStringLiteral("0123456789 abcdefghijklmnopqrstuvwxyz ÄÖÜ äöü €\n");
    // size() counts UTF-16 units. One line is 48 units but 56 bytes in UTF-8, so the loop adds
    // 65,536 lines, about 3.67 million bytes and well over the 2,097,152 checked below.
    while (body.size() < 3 * 1024 * 1024)
        body += line;
    body += QStringLiteral("</pre><p>END-OF-LARGE-BODY</p></body></html>");
    ASSERT_GT(body.toUtf8().size(), 2 * 1024 * 1024);

    MessageBodyPage page;
    ASSERT_TRUE(showAndWait(page, body));
    const auto text = pagePlainText(page);
    ASSERT_TRUE(text.has_value());
    // The first and the last words of the body are both checked, so a document cut at either end
    // would show.
    EXPECT_TRUE(text->startsWith(QStringLiteral("START")));
    EXPECT_TRUE(text->trimmed().endsWith(QStringLiteral("END-OF-LARGE-BODY")));
    // Decoded as UTF-8 whatever the body says about itself.
    EXPECT_TRUE(text->contains(QStringLiteral("ÄÖÜ äöü €")));
}

TEST(MessageBodyPage, DocumentsAreServedOnlyWhilePublished)
{
    auto &profile = MessageBodyProfile::shared();
    // The profile is shared by the whole process, so the test compares with the count it found
    // instead of expecting zero.
    const qsizetype before = profile.publishedCount();
    {
        // The inner block ends the page's life before the last check: destroying the page must
        // withdraw the document it still had published.
        MessageBodyPage page;
        ASSERT_TRUE(showAndWait(page, QStringLiteral("<p>first</p>")));
        const QUrl first = page.documentUrl();
        ASSERT_TRUE(profile.document(first).has_value());
        ASSERT_TRUE(showAndWait(page, QStringLiteral("<p>second</p>")));
        EXPECT_NE(page.documentUrl(), first);
        // Showing a second document gives the page a new address and withdraws the first, so one
        // page adds one entry to the count however often it shows something.
        EXPECT_FALSE(profile.document(first).has_value());
        EXPECT_EQ(profile.publishedCount(), before + 1);
    }
    EXPECT_EQ(profile.publishedCount(), before);
}


namespace {

// Links stacked 30 pixels high each, with a mail link last to show the clicks arrived.
QString linkStack(const QStringList &hrefs, const QStringList &targets = {})
{
    QString html = QStringLiteral("<html><body style=\"margin:0\">");
    for (int i = 0; i < hrefs.size(); ++i) {
        // `targets` may be shorter than `hrefs`; a missing or empty entry leaves the attribute
        // out.
        const QString target = i < targets.size() && !targets[i].isEmpty()
                                   ? QStringLiteral(" target=\"%1\"").arg(targets[i])
                                   : QString();
        // With no margins, link i covers the pixels from 30 * i to 30 * i + 29, which the clicking
        // loop relies on. The href and target are filled in one call; the last arg(i) takes the
        // lowest marker left, so an href must not contain a percent sign followed by a digit.
        html += QStringLiteral("<a href=\"%1\"%2 style=\"display:block;height:30px;margin:0\">link %3</a>")
                    .arg(hrefs[i].toHtmlEscaped(), target)
                    .arg(i);
    }
    return html + QStringLiteral("</body></html>");
}

} // namespace

TEST(MessageBodyPage, ClickedLinksOpenOutsideOnlyForWebAndMail)
{
    const DesktopUrlRecorder desktop({QStringLiteral("vbscript"), QStringLiteral("mocha"), QStringLiteral("tel"),
                                      QStringLiteral("file"), QStringLiteral("mailto"), QStringLiteral("https")});

    // The sentinel must be the last link in the list, because its arrival is taken as the end of
    // the test's clicks.
    const QString sentinel = QStringLiteral("mailto:sentinel@example.com");
    const QStringList hrefs{QStringLiteral("javascript:document.title='ran'"),
                            QStringLiteral("file:///etc/passwd"),
                            QStringLiteral("vbscript:msgbox(1)"),
                            QStringLiteral("mocha:x"),
                            QStringLiteral("data:text/html,<b>data</b>"),
                            QStringLiteral("tel:+15551234"),
                            QStringLiteral("HTTPS://example.com/secure"),
                            QStringLiteral("http://example.com/plain"),
                            QStringLiteral("mailto:ann@example.com"),
                            QStringLiteral("mailto:blank@example.com"),
                            QStringLiteral("file:///tmp/blank"),
                            // Would blank the message: only the page's first document is about:.
                            QStringLiteral("about:blank"),
                            sentinel};
    QStringList targets(hrefs.size());
    targets[9] = QStringLiteral("_blank");
    targets[10] = QStringLiteral("_blank");

    QWebEngineView view;
    auto *page = new MessageBodyPage(&view);
    QList<QUrl> opened;
    QEventLoop sentinelArrived;
    page->setLinkOpener([&](const QUrl &url) {
        opened.append(url);
        if (url == QUrl(sentinel))
            sentinelArrived.quit();
    });
    view.setPage(page);
    // The thirteen links need 390 pixels; at 410 the last click, at y = 375, still hits its link
    // without scrolling.
    view.resize(400, 30 * int(hrefs.size()) + 20);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(showAndWait(*page, linkStack(hrefs, targets)));
    const QUrl document = page->documentUrl();

    // QWebEngineView takes its input through its focus proxy, so mouse events sent to the view
    // itself would not reach the page.
    QWidget *input = view.focusProxy();
    ASSERT_NE(input, nullptr);
    for (int i = 0; i < hrefs.size(); ++i)
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 30 * i + 15));
    // The clicks reach the page in order: once the last link arrives, every one before it
    // was decided.
    if (!opened.contains(QUrl(sentinel))) {
        // The loop is entered only when the sentinel is still missing, since a quit() before
        // exec() would be lost. The timer ends the wait after 20 seconds, and the assertion below
        // then reports what did arrive.
        QTimer::singleShot(20000, &sentinelArrived, &QEventLoop::quit);
        sentinelArrived.exec();
    }
    ASSERT_TRUE(opened.contains(QUrl(sentinel))) << QUrl::toStringList(opened).join(u' ').toStdString();
    // Web links arrive as navigations, mail links through the engine's external-scheme
    // path a moment later: compare without order.
    QStringList openedTexts = QUrl::toStringList(opened);
    openedTexts.sort();
    // Five of the thirteen links go out. QUrl lower-cases the scheme, so the HTTPS link appears as
    // https.
    EXPECT_EQ(openedTexts.join(u' ').toStdString(),
              "http://example.com/plain https://example.com/secure mailto:ann@example.com "
              "mailto:blank@example.com mailto:sentinel@example.com");
    EXPECT_TRUE(desktop.urls.isEmpty()) << desktop.urls.first().toString().toStdString();
    EXPECT_EQ(page->url(), document);
    // The script link would have set this title, so any other title shows that it did not run.
    EXPECT_NE(page->title(), QStringLiteral("ran"));
}

