// The allow lists of the message body page: requests, navigations, new windows and the
// links that may leave the program.
#include "platform/UserDefaults.h"
#include "views/reader/MessageBodyRequestPolicy.h"
#include "views/reader/MessageBodyScheme.h"
#include "views/reader/MessageLinkPolicy.h"
#include "views/reader/RemoteImagesSetting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pelmar;
using RT = QWebEngineUrlRequestInfo;
using Navigation = MessageBodyRequestPolicy::Navigation;

namespace {

// One request and the expected answer for each state of the remote images choice.
struct RequestCase
{
    const char *url;
    RT::ResourceType type;
    bool allowedWithoutRemoteImages;
    bool allowedWithRemoteImages;
};

// The two flags differ only in the rows for http and https images, for example
// tracker.example/pixel.gif with false, true. Rows with true, true are the message document as
// main frame and an inline data: image. The rest are refused either way, including the message
// scheme in a subframe or as an image, data: documents, styles and fonts, and an empty address.
// Upper-case schemes are there to show that case does not change the answer.
const RequestCase requestCases[] = {
    {"pelmar-message:/3f0c", RT::ResourceTypeMainFrame, true, true},
    {"PELMAR-MESSAGE:/3f0c", RT::ResourceTypeMainFrame, true, true},
    {"pelmar-message:/3f0c", RT::ResourceTypeSubFrame, false, false},
    {"pelmar-message:/3f0c", RT::ResourceTypeImage, false, false},
    {"data:image/png;base64,iVBORw0KGgo=", RT::ResourceTypeImage, true, true},
    {"data:text/html,<p>x</p>", RT::ResourceTypeSubFrame, false, false},
    {"data:text/html,<p>x</p>", RT::ResourceTypeMainFrame, false, false},
    {"data:text/css,body{}", RT::ResourceTypeStylesheet, false, false},
    {"data:font/woff2;base64,AAAA", RT::ResourceTypeFontResource, false, false},
    {"https://tracker.example/pixel.gif", RT::ResourceTypeImage, false, true},
    {"http://tracker.example/pixel.gif", RT::ResourceTypeImage, false, true},
    {"HTTPS://tracker.example/pixel.gif", RT::ResourceTypeImage, false, true},
    {"https://cdn.example/style.css", RT::ResourceTypeStylesheet, false, false},
    {"https://cdn.example/font.woff", RT::ResourceTypeFontResource, false, false},
    {"https://cdn.example/frame.html", RT::ResourceTypeSubFrame, false, false},
    {"https://cdn.example/page.html", RT::ResourceTypeMainFrame, false, false},
    {"https://cdn.example/script.js", RT::ResourceTypeScript, false, false},
    {"https://cdn.example/video.mp4", RT::ResourceTypeMedia, false, false},
    {"https://cdn.example/next.html", RT::ResourceTypePrefetch, false, false},
    {"https://cdn.example/favicon.ico", RT::ResourceTypeFavicon, false, false},
    {"https://cdn.example/ping", RT::ResourceTypePing, false, false},
    {"https://cdn.example/data.json", RT::ResourceTypeXhr, false, false},
    {"https://cdn.example/object.swf", RT::ResourceTypeObject, false, false},
    {"https://cdn.example/other", RT::ResourceTypeSubResource, false, false},
    {"https://cdn.example/unknown", RT::ResourceTypeUnknown, false, false},
    {"wss://cdn.example/socket", RT::ResourceTypeWebSocket, false, false},
    {"ftp://files.example/image.png", RT::ResourceTypeImage, false, false},
    {"file:///etc/passwd", RT::ResourceTypeImage, false, false},
    {"file:///home/user/photo.png", RT::ResourceTypeMainFrame, false, false},
    {"blob:https://cdn.example/1234", RT::ResourceTypeImage, false, false},
    {"filesystem:https://cdn.example/temporary/x.png", RT::ResourceTypeImage, false, false},
    {"qrc:/images/logo.png", RT::ResourceTypeImage, false, false},
    {"about:blank", RT::ResourceTypeImage, false, false},
    {"cid:part1@example", RT::ResourceTypeImage, false, false},
    {"", RT::ResourceTypeImage, false, false},
};

} // namespace

TEST(MessageBodyRequestPolicy, AllowsOnlyTheDocumentDataImagesAndChosenRemoteImages)
{
    // Each row is asked twice, once for each state of the choice, so a new row needs both expected
    // values.
    for (const RequestCase &c : requestCases) {
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(MessageBodyRequestPolicy::allowsRequest(url, c.type, false), c.allowedWithoutRemoteImages)
            << c.url << " type " << c.type << " remote images off";
        EXPECT_EQ(MessageBodyRequestPolicy::allowsRequest(url, c.type, true), c.allowedWithRemoteImages)
            << c.url << " type " << c.type << " remote images on";
    }
}

TEST(MessageBodyRequestPolicy, NavigationStaysOnTheDocumentAndClickedWebAndMailLinksGoOutside)
{
    // The address of the message on display. A navigation is compared with this whole address, not
    // just with its scheme: /other is refused although it uses the same scheme.
    const QUrl document(QStringLiteral("pelmar-message:/abc"));
    using P = QWebEnginePage;
    struct Case
    {
        const char *url;
        P::NavigationType type;
        bool mainFrame;
        Navigation expected;
    } cases[] = {
        {"pelmar-message:/abc", P::NavigationTypeTyped, true, Navigation::allow},
        {"pelmar-message:/other", P::NavigationTypeTyped, true, Navigation::refuse},
        {"pelmar-message:/abc", P::NavigationTypeTyped, false, Navigation::refuse},
        {"pelmar-message:/abc", P::NavigationTypeRedirect, true, Navigation::refuse},
        // Once a message is shown, no about: page may replace it.
        {"about:blank", P::NavigationTypeOther, true, Navigation::refuse},
        {"about:blank", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"ABOUT:blank", P::NavigationTypeRedirect, true, Navigation::refuse},
        {"about:srcdoc", P::NavigationTypeOther, false, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeLinkClicked, true, Navigation::openOutside},
        {"HTTPS://example.com/", P::NavigationTypeLinkClicked, true, Navigation::openOutside},
        {"http://example.com/a?b#c", P::NavigationTypeLinkClicked, true, Navigation::openOutside},
        {"mailto:ann@example.com", P::NavigationTypeLinkClicked, true, Navigation::openOutside},
        {"tel:+15551234", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"javascript:alert(1)", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"file:///etc/passwd", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"data:text/html,<b>x</b>", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"vbscript:msgbox", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"mocha:x", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"pelmar-message:/abc#top", P::NavigationTypeLinkClicked, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeFormSubmitted, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeRedirect, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeOther, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeTyped, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeReload, true, Navigation::refuse},
        {"https://example.com/", P::NavigationTypeBackForward, true, Navigation::refuse},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MessageBodyRequestPolicy::decideNavigation(QUrl(QString::fromUtf8(c.url)), c.type, c.mainFrame,
                                                             document),
                  c.expected)
            << c.url << " type " << c.type;
    // Before any document, not even a load of our scheme is expected; only the page's own
    // empty first document is about:.
    EXPECT_EQ(MessageBodyRequestPolicy::decideNavigation(document, P::NavigationTypeTyped, true, QUrl()),
              Navigation::refuse);
    EXPECT_EQ(MessageBodyRequestPolicy::decideNavigation(QUrl(QStringLiteral("about:blank")), P::NavigationTypeOther,
                                                         true, QUrl()),
              Navigation::allow);
    // The exception for about: addresses before the first document covers about:blank in the main
    // frame; about:srcdoc in a subframe stays refused.
    EXPECT_EQ(MessageBodyRequestPolicy::decideNavigation(QUrl(QStringLiteral("about:srcdoc")), P::NavigationTypeOther,
                                                         false, QUrl()),
              Navigation::refuse);
}

TEST(MessageBodyRequestPolicy, NewWindowsOnlyEverOpenWebAndMailLinksOutside)
{
    // A new window is decided from the address alone, without navigation type or frame, and the
    // expected answers are openOutside or refuse, not allow.
    EXPECT_EQ(MessageBodyRequestPolicy::decideNewWindow(QUrl(QStringLiteral("mailto:bob@example.com"))),
              Navigation::openOutside);
    EXPECT_EQ(MessageBodyRequestPolicy::decideNewWindow(QUrl(QStringLiteral("https://example.com"))),
              Navigation::openOutside);
    // The view-source: row wraps an ordinary web address, which shows that the outer scheme
    // decides.
    for (const char *url : {"javascript:void(0)", "file:///tmp/x", "view-source:https://example.com", "about:blank", ""})
        EXPECT_EQ(MessageBodyRequestPolicy::decideNewWindow(QUrl(QString::fromUtf8(url))), Navigation::refuse) << url;
}

TEST(MessageLinkPolicy, OpensOnlyWebAndMailLinksThroughTheOpener)
{
    QList<QUrl> opened;
    // open() returns whether it passed the address on. The opener records its calls, so the return
    // value and the actual effect are checked separately.
    const LinkOpener opener = [&](const QUrl &url) { opened.append(url); };
    EXPECT_TRUE(MessageLinkPolicy::open(opener, QUrl(QStringLiteral("https://example.com/a"))));
    EXPECT_TRUE(MessageLinkPolicy::open(opener, QUrl(QStringLiteral("http://example.com/b"))));
    EXPECT_TRUE(MessageLinkPolicy::open(opener, QUrl(QStringLiteral("mailto:ann@example.com"))));
    for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "tel:123",
                                "smb://host/share", "https://", "mailto:", "ssh://host", "x-scheme-handler:foo"})
        EXPECT_FALSE(MessageLinkPolicy::open(opener, QUrl(QString::fromUtf8(refused)))) << refused;
    // Three accepted addresses and three calls: none of the refused ones reached the opener.
    EXPECT_EQ(opened.size(), 3);
}

TEST(MessageBodyScheme, IsRegisteredBeforeTheApplication)
{
    // Qt WebEngine needs custom schemes registered before the application object is created. That
    // must already have happened when this test runs; nothing in the test does it first.
    EXPECT_TRUE(isMessageBodySchemeRegistered());
    // A second call after the application exists changes nothing and does not complain.
    registerMessageBodyScheme();
    EXPECT_TRUE(isMessageBodySchemeRegistered());
}

TEST(RemoteImagesSetting, OnWhenUnsetAndTheMessageChoiceOverridesOff)
{
    // A settings file in a fresh temporary folder starts without any stored value, which the first
    // two checks depend on. The folder is declared first, so it is removed after `defaults` is
    // gone.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings.conf")));
    EXPECT_TRUE(RemoteImagesSetting::loadsAutomatically(defaults));
    // The second argument is the choice made for a single message. While the setting is on, images
    // are allowed without it.
    EXPECT_TRUE(RemoteImagesSetting::allowed(defaults, false));
    defaults.setBoolean(RemoteImagesSetting::key(), false);
    EXPECT_FALSE(RemoteImagesSetting::allowed(defaults, false));
    // The choice for the message wins over the stored false, so images can be loaded once without
    // changing the setting.
    EXPECT_TRUE(RemoteImagesSetting::allowed(defaults, true));
    // A value of another kind is no choice at all: the default holds.
    defaults.setString(RemoteImagesSetting::key(), QStringLiteral("no"));
    // The string replaced the stored false under the same key. It is not read as a boolean, so
    // "no" does not switch the images off.
    EXPECT_TRUE(RemoteImagesSetting::loadsAutomatically(defaults));
}
