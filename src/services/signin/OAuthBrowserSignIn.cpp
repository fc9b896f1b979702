// The browser half shared by the Google and Microsoft sign-ins: listener, browser, callback.
// Owns the rule that the loopback listener is closed on every way out of an attempt, and the attempt's time limit.
#include "services/signin/OAuthBrowserSignIn.h"

#include "platform/RemoteBaseUrl.h"
#include "services/signin/LoopbackOAuthReceiver.h"
#include "support/signin/PKCE.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUuid>

namespace pelmar {

namespace {

// Ends the receiver's wait with the attempt's time-out error unless the attempt is over first.
QCoro::Task<void> expireAfter(Clock &clock, std::chrono::nanoseconds limit, StopToken attemptOver,
                              LoopbackOAuthReceiver *receiver, std::exception_ptr error)
{
    QCoro::Task<void> sleeping = clock.sleep(limit, attemptOver);
    co_await sleeping;
    if (!attemptOver.stopRequested())
        receiver->fail(std::move(error));
}

struct StopOnExit {
    StopSource &source;
    ~StopOnExit() { source.requestStop(); }
};

} // namespace

BrowserOpener OAuthBrowserSignIn::systemBrowser()
{
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QUrl OAuthBrowserSignIn::withQuery(QUrl endpoint, const QList<std::pair<QString, QString>> &items)
{
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query.append('&');
        query.append(QUrl::toPercentEncoding(name));
        query.append('=');
        query.append(QUrl::toPercentEncoding(value));
    }
    endpoint.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return endpoint;
}

QString OAuthBrowserSignIn::newState()
{
    // A version 4 UUID drawn from the same secure source as the PKCE verifier.
    QByteArray bytes = PKCE::secureRandomBytes(16);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

QCoro::Task<QUrl> OAuthBrowserSignIn::run(Attempt attempt, const BrowserOpener &openBrowser, Clock &clock,
                                          StopToken stop)
{
    stop.throwIfStopped();
    // The receiver's destructor closes the listener, so leaving this frame in any way,
    // an exception included, leaves nothing listening.
    LoopbackOAuthReceiver receiver(clock);
    // Declared after the receiver so that it is unregistered before the receiver goes;
    // a running callback finishes before unregistering returns.
    const StopCallback cancelWhenStopped = stop.onStop([target = &receiver] {
        QMetaObject::invokeMethod(target, [target] { target->cancel(); }, Qt::QueuedConnection);
    });

    const QUrl redirectURL = receiver.start(attempt.callbackHost, attempt.callbackPath);
    stop.throwIfStopped();

    const QUrl authorizationURL = attempt.authorizationURL(redirectURL);
    // The user signs in on that page: a clear-text address could be answered by anyone.
    if (authorizationURL.isValid() && !RemoteBaseUrl::isAllowed(authorizationURL))
        throw InsecureBaseUrlError();
    if (!authorizationURL.isValid() || !openBrowser(authorizationURL))
        std::rethrow_exception(attempt.browserFailure());

    StopSource attemptOver;
    const StopOnExit endTimer{attemptOver};
    startTask(expireAfter(clock, timeLimit, attemptOver.token(), &receiver, attempt.timedOut()));

    // Awaited through a named task: g++ 12 can destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<QUrl> waiting = receiver.waitForCallback();
    QUrl callback = co_await waiting;
    stop.throwIfStopped();
    co_return callback;
}

} // namespace pelmar
