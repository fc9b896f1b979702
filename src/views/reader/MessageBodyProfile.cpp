// The message body profile's settings, its scheme handler and the documents it serves.
#include "views/reader/MessageBodyProfile.h"

#include "views/reader/MessageBodyRequestInterceptor.h"
#include "views/reader/MessageBodyScheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace pelmar {

class MessageBodySchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    MessageBodySchemeHandler(const MessageBodyProfile &owner, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), m_owner(owner)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const auto bytes = m_owner.document(job->requestUrl());
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html"), buffer);
    }

private:
    const MessageBodyProfile &m_owner;
};

namespace {

void lockDown(QWebEngineSettings &settings)
{
    using S = QWebEngineSettings;
    for (const auto off : {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
                           S::JavascriptCanPaste, S::LocalStorageEnabled, S::LocalContentCanAccessRemoteUrls,
                           S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled, S::ErrorPageEnabled,
                           S::PluginsEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::WebGLEnabled,
                           S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
                           S::AllowWindowActivationFromJavaScript, S::DnsPrefetchEnabled, S::PdfViewerEnabled,
                           S::NavigateOnDropEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled,
                           S::FocusOnNavigationEnabled})
        settings.setAttribute(off, false);
    settings.setAttribute(S::AutoLoadImages, true);
    settings.setAttribute(S::PlaybackRequiresUserGesture, true);
    settings.setAttribute(S::WebRTCPublicInterfacesOnly, true);
    // Clicked links of schemes the engine does not load itself (mailto, and any a message
    // makes up) reach the page's acceptNavigationRequest only under this policy; the page
    // decides every one there and refuses it to the engine, which would otherwise hand it
    // to the desktop itself.
    settings.setUnknownUrlSchemePolicy(S::AllowUnknownUrlSchemesFromUserInteraction);
}

} // namespace

MessageBodyProfile &MessageBodyProfile::shared()
{
    static QPointer<MessageBodyProfile> instance;
    if (!instance)
        instance = new MessageBodyProfile(QCoreApplication::instance());
    return *instance;
}

MessageBodyProfile::MessageBodyProfile(QObject *parent) : QObject(parent)
{
    // No storage name: off the record, nothing reaches the disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest &) { return false; });
    lockDown(*m_profile->settings());
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
    // The outer bound for every page on the profile; each page narrows it further.
    m_interceptor = new MessageBodyRequestInterceptor(true, this);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    m_handler = new MessageBodySchemeHandler(*this, this);
    m_profile->installUrlSchemeHandler(messageBodyScheme(), m_handler);
}

QUrl MessageBodyProfile::publish(const QString &document)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The byte order mark fixes the encoding before any meta tag of the message is read.
    m_documents.insert(token, QByteArrayLiteral("\xEF\xBB\xBF") + document.toUtf8());
    QUrl url;
    url.setScheme(QString::fromLatin1(messageBodyScheme()));
    url.setPath(QLatin1Char('/') + token);
    return url;
}

void MessageBodyProfile::withdraw(const QUrl &url)
{
    m_documents.remove(url.path().mid(1));
}

std::optional<QByteArray> MessageBodyProfile::document(const QUrl &url) const
{
    if (url.scheme() != QString::fromLatin1(messageBodyScheme()))
        return std::nullopt;
    const auto it = m_documents.constFind(url.path().mid(1));
    if (it == m_documents.cend())
        return std::nullopt;
    return *it;
}

} // namespace pelmar
