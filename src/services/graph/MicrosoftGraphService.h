// The Microsoft 365 provider over Microsoft Graph: one request core (bearer token,
// refresh, one forced refresh per 401, rate-limit retries, failure sentences) and every
// provider operation as a few lines on top of it.
#pragma once

#include "models/MailMessage.h"
#include "models/OAuthToken.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "services/provider/MailProviderService.h"
#include "services/graph/GraphWireTypes.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class KeychainTokenStore;
class MicrosoftOAuthService;

// How a MicrosoftGraphService is wired; every member has the program's value by default.
struct MicrosoftGraphServiceOptions
{
    // Graph's origin; "/v1.0/" is appended to it. Must pass RemoteBaseUrl.
    QUrl baseUrl = QUrl(QStringLiteral("https://graph.microsoft.com"));
    // The system clock when null: token expiry, retry waits, dates Graph leaves unreadable.
    Clock *clock = nullptr;
};

class MicrosoftGraphService final : public MailProviderService
{
public:
    static inline const QString productionBaseUrl = QStringLiteral("https://graph.microsoft.com");
    static inline const QString apiVersionPath = QStringLiteral("/v1.0/");
    // One header, the quotation marks being part of the value.
    static inline const QByteArray preferHeader =
        QByteArrayLiteral("IdType=\"ImmutableId\", outlook.body-content-type=\"html\"");
    static inline const QString failurePrefix = QStringLiteral("Microsoft 365 request failed: ");
    static inline const QString unknownFailure = QStringLiteral("Unknown Microsoft Graph error");
    static inline const QString invalidPagingLinkSentence =
        QStringLiteral("Microsoft returned an invalid paging link.");
    static inline const QString invalidRequestSentence =
        QStringLiteral("Pelmar could not create the Microsoft Graph request.");
    static inline const QString notSignedInSentence =
        QStringLiteral("This Microsoft 365 account is not signed in on this Mac.");
    static inline const QString noAddressSentence =
        QStringLiteral("Microsoft did not return an email address for this account.");
    static inline const QString categoriesUnavailableSentence =
        QStringLiteral("Outlook categories are not available in this Microsoft 365 preview yet.");
    static inline const QString sendPath = QStringLiteral("me/sendMail");

    static constexpr std::chrono::seconds requestTimeout{60};
    // A token that expires within this span is refreshed before use.
    static constexpr double refreshMarginSeconds = 60.0;
    // Rate-limit and unavailable answers are retried this often, waiting 1 to 10 s.
    static constexpr int maxRetries = 3;
    static constexpr double minRetryWaitSeconds = 1.0;
    static constexpr double maxRetryWaitSeconds = 10.0;
    static constexpr int maxPageSize = 100;
    // Attachments larger than this are refused rather than held in memory.
    static constexpr qint64 maxAttachmentBytes = 100LL * 1024 * 1024;
    // Each answer is bounded by what its kind can need, since decoding one holds a few
    // copies of it at once: the profile and message actions answer a few lines, a list
    // page holds up to 100 summaries, a conversation up to 100 messages with bodies.
    static constexpr qint64 maxSmallAnswerBytes = 1024 * 1024;
    static constexpr qint64 maxListAnswerBytes = 16LL * 1024 * 1024;
    static constexpr qint64 maxConversationAnswerBytes = 48LL * 1024 * 1024;
    // An attachment's answer: its stated size in base64 plus the JSON around it, at most
    // that of the largest attachment taken.
    static qint64 maxAttachmentAnswerBytes(qint64 statedSize);

    static const QStringList messageListSelect;
    static const QStringList messageDetailSelect;

    using Options = MicrosoftGraphServiceOptions;

    // The token store and the sign-in service (used here only to refresh) must outlive it.
    MicrosoftGraphService(QNetworkAccessManager &network, KeychainTokenStore &tokenStore,
                          MicrosoftOAuthService &oauth, Options options = {});
    ~MicrosoftGraphService() override;
    MicrosoftGraphService(const MicrosoftGraphService &) = delete;
    MicrosoftGraphService &operator=(const MicrosoftGraphService &) = delete;

    // The address of a freshly signed-in account (mail, else the principal name, trimmed)
    // and the token used, refreshed first when it expires within 60 s. Nothing is stored.
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken stop = {}) override;

    // ---- Reading (MicrosoftGraphServiceOperations.cpp) ----------------------------------

    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop = {}) override;
    // Outlook categories are not folders: always an empty page, without a request.
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken stop = {}) override;
    // Always empty, without a request.
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken stop = {}) override;
    // Oldest first, the first 100 messages, with bodies and attachment metadata.
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) override;
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken stop = {}) override;

    // ---- Sending and message actions ----------------------------------------------------

    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) override;
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID,
                                          std::optional<MessageOrigin> origin = std::nullopt,
                                          StopToken stop = {}) override;
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop = {}) override;

    // ---- Labels: refused at once, without a request --------------------------------------

    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID,
                                 StopToken stop = {}) override;
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;
    QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken stop = {}) override;
    QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID,
                                        StopToken stop = {}) override;
    QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;

    // ---- The reconnect bracket ----------------------------------------------------------

    // Between willReconnect and either other notice every operation of the account that
    // needs its token fails at once with reauthenticationRequired, and a refresh that
    // finishes meanwhile is not stored; each notice also forgets a refused token.
    QCoro::Task<void> willReconnect(QString accountID) override;
    QCoro::Task<void> didReconnect(QString accountID) override;
    QCoro::Task<void> didCancelReconnect(QString accountID) override;

    // ---- Pure helpers, public for tests and the fuzzer ------------------------------------

    // One Graph message as the shared record (MicrosoftGraphServiceMapping.cpp). `now`
    // stands in for a missing or unreadable date. Never fails.
    static MailMessage decodeMessage(const graphwire::GraphMessage &message, const QString &accountID, Date now);
    // A decoded page's messages, newest first (stable), and its paging link.
    static MailPage decodePage(const QByteArray &answer, const QString &accountID, Date now);
    // Seconds to wait before repeating a 429 or 503 answer.
    static double retryWaitSeconds(const std::optional<QByteArray> &retryAfter, int retryAttempt);
    // The text after the failure prefix: Graph's message, else the body as UTF-8, else
    // the unknown-error text.
    static QString failureText(const QByteArray &body);
    // One server id as one percent-encoded path segment; an empty id or one of dots alone
    // is refused, since resolved as a path it would name another resource.
    static QString pathSegment(const QString &id);
    // Names and values percent-encoded so that only letters, digits and "-._~" stay
    // (a "+" in a conversation id travels as %2B, not as a space).
    static QString queryString(const QList<std::pair<QString, QString>> &items);

private:
    friend struct MicrosoftGraphServiceTestAccess;

    // ---- Token lifecycle and request core (MicrosoftGraphService.cpp) ----
    QCoro::Task<OAuthToken> storedValidToken(QString accountID, StopToken stop);
    QCoro::Task<OAuthToken> forceRefreshStoredToken(QString accountID, QString rejectedAccessToken, StopToken stop);
    QCoro::Task<OAuthToken> refreshStored(OAuthToken token, QString accountID, StopToken stop);
    bool expiresSoon(const OAuthToken &token) const;
    QUrl requestUrl(const QString &path) const;
    // `path` is relative to the v1.0 base with its query already encoded, or a paging
    // link Graph handed back. Both attempt counters start at 0.
    QCoro::Task<QByteArray> request(QString path, QByteArray method, std::optional<QByteArray> body,
                                    QByteArray contentType, OAuthToken token, std::optional<QString> accountID,
                                    int retryAttempt, int authenticationRetryAttempt, StopToken stop,
                                    qint64 maxAnswerBytes = maxSmallAnswerBytes);

    // ---- Operations (MicrosoftGraphServiceOperations.cpp) ----
    // The account's token, then one request with both counters at 0.
    QCoro::Task<QByteArray> accountRequest(QString accountID, QString path, QByteArray method,
                                           std::optional<QByteArray> body, QByteArray contentType, StopToken stop,
                                           qint64 maxAnswerBytes = maxSmallAnswerBytes);
    QCoro::Task<MailPage> messagePage(QString accountID, QString path, qint64 maxAnswerBytes, StopToken stop);
    static QString messagesPath(MailboxKind mailbox, int maxResults);
    // Answers with the message's identifier in its new folder.
    QCoro::Task<QString> move(QString messageID, QString destination, QString accountID, StopToken stop);
    QCoro::Task<void> update(QString messageID, QMap<QString, bool> payload, QString accountID, StopToken stop);

    QNetworkAccessManager &m_network;
    KeychainTokenStore &m_tokenStore;
    MicrosoftOAuthService &m_oauth;
    QUrl m_baseUrl;
    Clock &m_clock;

    // For each account whose token refresh was refused, the access token current then.
    QHash<QString, QString> m_rejectedAccessTokensByAccount;
    QSet<QString> m_reconnectingAccountIDs;
    // Moves on with every reconnect notice, so a refresh that began before one is not stored.
    QHash<QString, int> m_tokenGenerationByAccount;
};

} // namespace pelmar
