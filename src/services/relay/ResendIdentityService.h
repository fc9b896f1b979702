// Delivery of mail sent as a sending identity through the Resend e-mail API, at most
// once per delivery identifier: user-defaults markers and the relay's idempotency key.
#pragma once

#include "models/SendingIdentity.h"
#include "platform/Clock.h"
#include "services/provider/MailRelay.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace pelmar {

class SendingIdentityStore;
class UserDefaults;

struct ResendIdentityServiceOptions
{
    // Resend's API origin; "/emails" is appended. Must pass RemoteBaseUrl.
    QUrl baseUrl = QUrl(QStringLiteral("https://api.resend.com"));
    // The system clock when null: the attempt marker's time.
    Clock *clock = nullptr;
    // The standard user defaults when null: the per-delivery markers.
    UserDefaults *defaults = nullptr;
};

// Keeps no state of its own; the markers in the user defaults carry what one delivery
// must remember across retries and restarts.
class ResendIdentityService final : public MailRelay
{
public:
    static inline const QString productionBaseUrl = QStringLiteral("https://api.resend.com");
    static inline const QString acceptedMarkerPrefix = QStringLiteral("resend-accepted-");
    static inline const QString attemptMarkerPrefix = QStringLiteral("resend-attempt-");
    static inline const QString idempotencyKeyPrefix = QStringLiteral("pelmar-");
    static constexpr std::chrono::seconds requestTimeout{60};
    // Past this the relay no longer remembers the idempotency key of the first attempt.
    static constexpr double retryWindowSeconds = 82'800.0;
    // The relay answers with a small JSON object.
    static constexpr qint64 maxAnswerBytes = 64 * 1024;

    using Options = ResendIdentityServiceOptions;

    // The network manager and the identity store must outlive it.
    ResendIdentityService(QNetworkAccessManager &network, SendingIdentityStore &identities, Options options = {});

    QCoro::Task<void> send(OutgoingMessage message, MailAccount account, StopToken stop = {}) override;

    // The request body for `message` sent as `identity`. Throws RecipientLineBreakError
    // for a recipient holding a line break.
    static QByteArray payload(const OutgoingMessage &message, const SendingIdentity &identity);

private:
    QNetworkAccessManager &m_network;
    SendingIdentityStore &m_identities;
    QUrl m_baseUrl;
    Clock &m_clock;
    UserDefaults &m_defaults;
};

} // namespace pelmar
