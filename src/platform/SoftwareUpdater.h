// Our software-update layer: reads a signed update feed over HTTPS, compares its version
// with the running one and keeps the automatic-check settings and the last check date.
// It never downloads or runs anything: a found version carries a page for the browser.
#pragma once

#include "platform/Async.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class Clock;
class UserDefaults;

// A check failed: no network, a refused answer, or a feed that is malformed or not signed
// by the key this build trusts. The message is written for the user.
class UpdateCheckError : public Error
{
public:
    using Error::Error;
};

struct UpdateItem
{
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user
    QUrl downloadPage;      // an https page the user opens in the browser
};

class SoftwareUpdater
{
public:
    // True when `signature` is a valid signature of `payload` by the trusted key.
    using SignatureVerifier = std::function<bool(const QByteArray &payload, const QByteArray &signature)>;

    struct Options
    {
        std::optional<QUrl> feedUrl;     // "PelmarUpdatesFeedURL"; none: updates are off
        QString currentVersion;          // the running version, e.g. "0.1.0"
        SignatureVerifier verifier;      // none: updates are off
        std::optional<QSslConfiguration> tls; // tests trust their own CA through this
        std::chrono::seconds automaticInterval{std::chrono::hours(24)};
    };

    static constexpr const char *automaticChecksKey = "pelmarUpdaterAutomaticChecks";
    static constexpr const char *lastCheckDateKey = "pelmarUpdaterLastCheckDate";
    static constexpr qsizetype maximumFeedBytes = 256 * 1024;

    SoftwareUpdater(QNetworkAccessManager &network, UserDefaults &defaults, Clock &clock, Options options);

    // A feed URL that is HTTPS and passes the remote-address rule, and a verifier.
    bool isConfigured() const;
    QString currentVersion() const { return m_options.currentVersion; }

    // Stored settings; automatic checks are on unless turned off.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // Never: nothing is downloaded or installed by the program, so there is no
    // automatic-download setting either.
    bool allowsAutomaticUpdates() const { return false; }
    std::optional<Date> lastUpdateCheckDate() const;

    // Reads the feed. Gives the item when its version is newer than the running one, none
    // when it is not. Throws UpdateCheckError (and CancelledError when stopped). Every
    // finished attempt, failed or not, records the check date.
    QCoro::Task<std::optional<UpdateItem>> check(StopToken stop = {});

    // Checks at start and then once per interval while automatic checks are on, handing
    // each outcome to `onResult` (a failure as an empty optional plus the error). Ends
    // with CancelledError when stopped.
    using ResultHandler = std::function<void(const std::optional<UpdateItem> &, const std::exception_ptr &)>;
    QCoro::Task<void> runAutomaticChecks(ResultHandler onResult, StopToken stop);

    // Parses and verifies a signed feed document: {"payload": base64, "signature": base64},
    // the payload being {"version", "displayVersion", "downloadPage"}. Throws
    // UpdateCheckError. Public for the fuzz target and tests.
    static UpdateItem readFeed(const QByteArray &document, const SignatureVerifier &verifier);
    // True when `candidate` is a strictly newer dotted version than `current`.
    static bool isNewer(const QString &candidate, const QString &current);

private:
    QNetworkAccessManager &m_network;
    UserDefaults &m_defaults;
    Clock &m_clock;
    Options m_options;
};

} // namespace pelmar
