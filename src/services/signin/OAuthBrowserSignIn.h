// The browser half shared by the Google and Microsoft sign-ins: listener, browser, callback.
// Owns the rule that the loopback listener is closed on every way out of an attempt, and the attempt's time limit.
#pragma once

#include "platform/Async.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

namespace pelmar {

// Opens a URL in the user's default browser; false when it could not.
using BrowserOpener = std::function<bool(const QUrl &)>;

class OAuthBrowserSignIn
{
public:
    OAuthBrowserSignIn() = delete;

    // Generous enough for a user who has to find a password or a second factor; after it
    // nothing listens on the loopback port any more.
    static constexpr std::chrono::minutes timeLimit{10};

    // The desktop's default browser.
    static BrowserOpener systemBrowser();

    // `endpoint` with the query items in the given order. Values are fully escaped, so a
    // "+" in a login hint reaches the server as "+" and not as a space.
    static QUrl withQuery(QUrl endpoint, const QList<std::pair<QString, QString>> &items);

    // A new random state in canonical upper-case UUID form.
    static QString newState();

    struct Attempt
    {
        QString callbackHost;
        QString callbackPath;
        // Builds the authorisation URL around the redirect URL; an invalid URL counts as
        // a browser that could not be opened.
        std::function<QUrl(const QUrl &redirectURL)> authorizationURL;
        // Thrown when there is no authorisation URL or the browser cannot be opened.
        std::function<std::exception_ptr()> browserFailure;
        // Thrown when no callback arrived within the time limit.
        std::function<std::exception_ptr()> timedOut;
    };

    // Starts a one-shot listener, opens the browser at the authorisation URL and returns
    // the callback URL the browser delivered. Throws the listener's error, the attempt's
    // browser or time-out error, or CancelledError when `stop` stops; the listener is
    // closed before this returns, whichever way it ends.
    static QCoro::Task<QUrl> run(Attempt attempt, const BrowserOpener &openBrowser, Clock &clock,
                                 StopToken stop = {});
};

} // namespace pelmar
