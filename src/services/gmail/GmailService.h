// The Gmail provider: one request core (pacing, bearer token, refresh, retries, failure
// sentences) and the reading, sending and action operations built on it.
#pragma once

#include "models/GmailLabel.h"
#include "models/MailMessage.h"
#include "models/OAuthToken.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "services/gmail/GmailRequestPacer.h"
#include "services/gmail/GmailWireRecords.h"
#include "services/provider/MailProviderService.h"
#include "support/mailbox/MailboxCounts.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class GoogleOAuthService;
class KeychainTokenStore;
class UserDefaults;

// How a GmailService is wired; every member has the program's value by default.
struct GmailServiceOptions
{
    QUrl baseUrl = QUrl(QStringLiteral("https://gmail.googleapis.com"));
    // The process-wide pacer when null.
    GmailRequestPacer *pacer = nullptr;
    // The system clock when null: token expiry and dates that Gmail leaves unreadable.
    Clock *clock = nullptr;
    // The standard user defaults when null: the Sent-copy markers.
    UserDefaults *defaults = nullptr;
};

class GmailService final : public MailProviderService
{
public:
    // Gmail's public HTTPS endpoint; "/gmail/v1/users/me/" is appended to it.
    static inline const QString productionBaseUrl = QStringLiteral("https://gmail.googleapis.com");
    static inline const QString rateLimitSentence = QStringLiteral(
        "Gmail temporarily limited requests for this account. Pelmar has paused requests to let the quota "
        "reset. Please try again in a few minutes.");
    static inline const QString failurePrefix = QStringLiteral("Gmail request failed: ");
    // The list of ids of a page is followed by one details request per id asking only for
    // the five headers a list row shows.
    static inline const QString messageListQuery = QStringLiteral(
        "format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Subject"
        "&metadataHeaders=Message-ID");
    static inline const QString archiveQuery = QStringLiteral("-in:inbox -in:sent -in:drafts -in:spam -in:trash");
    // Concurrent detail and label-count fetches run in batches of this width.
    static constexpr int batchWidth = 4;
    static constexpr int unreadInboxPageSize = 50;
    static constexpr std::chrono::seconds requestTimeout{60};
    // A token that expires within this span is refreshed before use.
    static constexpr double refreshMarginSeconds = 60.0;

    // Where the service keeps and renews tokens: the token store and Google's refresh in
    // the program, a scripted fake in tests.
    class TokenProvider
    {
    public:
        virtual ~TokenProvider() = default;
        // Nothing when the account has no stored token.
        virtual QCoro::Task<std::optional<OAuthToken>> load(QString accountID) = 0;
        virtual QCoro::Task<void> save(OAuthToken token, QString accountID) = 0;
        // A refused refresh throws OAuthError::reauthenticationRequired.
        virtual QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop) = 0;
    };

    using Options = GmailServiceOptions;

    // The program's service over the token store and Google sign-in, which must outlive it.
    GmailService(QNetworkAccessManager &network, KeychainTokenStore &tokenStore, GoogleOAuthService &oauth,
                 Options options = {});
    GmailService(QNetworkAccessManager &network, std::shared_ptr<TokenProvider> tokens, Options options = {});
    ~GmailService() override;
    GmailService(const GmailService &) = delete;
    GmailService &operator=(const GmailService &) = delete;

    // ---- Reading -------------------------------------------------------------------

    // The address of a freshly signed-in account (as Gmail writes it) and the token used,
    // refreshed first when it expires within 60 s. Nothing is stored.
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken stop = {}) override;
    // Local mailbox kinds give an empty page without any request.
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop = {}) override;
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken stop = {}) override;
    // 50 unread messages of the inbox.
    QCoro::Task<MailPage> unreadInboxPage(QString accountID, std::optional<QString> pageToken, StopToken stop = {});
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken stop = {}) override;
    // Oldest first, with bodies and attachments; the one interactive Gmail request.
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) override;
    // Inbox unread and Sent total, the inbox request first.
    QCoro::Task<MailboxCounts> mailboxCounts(QString accountID, StopToken stop = {});

    // ---- Sending -------------------------------------------------------------------

    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) override;
    // Files a copy of a relay-delivered message in the account's Sent mailbox, once per
    // delivery identifier.
    QCoro::Task<void> saveSentCopy(OutgoingMessage message, MailAccount account, StopToken stop = {});

    // ---- Message and label actions -------------------------------------------------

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
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken stop = {}) override;

    // ---- The reconnect bracket -----------------------------------------------------

    // Between willReconnect and either notice every operation of the account fails at once
    // with OAuthError::reauthenticationRequired, and a refresh already under way is not
    // saved; each notice also forgets a refused token.
    QCoro::Task<void> willReconnect(QString accountID) override;
    QCoro::Task<void> didReconnect(QString accountID) override;
    QCoro::Task<void> didCancelReconnect(QString accountID) override;
    void noteWillReconnect(const QString &accountID);
    void noteReconnectEnded(const QString &accountID);

    // Attachments larger than this are refused rather than held in memory.
    static constexpr qint64 maxAttachmentBytes = 100LL * 1024 * 1024;
    // The bytes of an attachment answer: its "data" turned from the URL-safe alphabet back
    // into standard base64, padded and decoded strictly. Fails when the answer does not
    // decode, the data is not base64, or the bytes would exceed `limit`.
    static QByteArray attachmentBytes(const QByteArray &answer, const QString &fileName,
                                      qint64 limit = maxAttachmentBytes);

    // Percent-encodes `text` so that only letters, digits and "-._~" stay as they are: an
    // id as one path segment, or a query name or value ("+" travels as %2B).
    static QString percentEncoded(const QString &text);
    // One server id as one path segment. An empty id or one made only of dots is refused
    // (OAuthError::server): once "." and ".." are resolved the URL would name a resource
    // further up, such as the mailbox itself.
    static QString pathSegment(const QString &id);
    // No answer may grow past this: the largest legitimate one is an attachment of
    // maxAttachmentBytes in base64, plus its JSON wrapping.
    static constexpr qint64 maxAnswerBytes = (maxAttachmentBytes + 2) / 3 * 4 + 64 * 1024;

private:
    // Tests drive the request core directly for the methods no read operation uses.
    friend struct GmailServiceTestAccess;

    // ---- Token lifecycle (GmailService.cpp) ----
    QCoro::Task<OAuthToken> storedValidToken(QString accountID, StopToken stop);
    QCoro::Task<OAuthToken> validToken(OAuthToken token, QString accountID, bool persist, StopToken stop);
    QCoro::Task<OAuthToken> forceRefreshStoredToken(QString accountID, QString rejectedAccessToken, StopToken stop);
    bool isFresh(const OAuthToken &token) const;
    int generation(const QString &accountID) const { return m_tokenGenerationByAccount.value(accountID, 0); }

    // ---- Request core (GmailService.cpp) ----
    struct Answer
    {
        std::optional<int> status; // absent when the answer was not HTTP
        QByteArray body;
        std::optional<QString> retryAfter;
    };
    // `path` is relative to the signed-in user's base path and carries its query, already
    // encoded. Both attempt counters start at 0.
    QCoro::Task<QByteArray> request(QString path, QByteArray method, std::optional<QByteArray> body,
                                    OAuthToken token, std::optional<QString> accountID, int retryAttempt,
                                    int authenticationRetryAttempt, bool interactive, StopToken stop);
    QCoro::Task<Answer> sendOnce(QString path, QByteArray method, std::optional<QByteArray> body,
                                 OAuthToken token, StopToken stop);
    static QString failureText(const QByteArray &body);
    // Shorthand for the plain GET of the reading operations.
    QCoro::Task<QByteArray> get(QString path, OAuthToken token, std::optional<QString> accountID, bool interactive,
                                StopToken stop);

    // ---- Reading (GmailServiceReading.cpp) ----
    QCoro::Task<MailPage> messagePage(QString accountID, std::optional<QString> labelID,
                                      std::optional<QString> query, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop);
    struct BatchState;
    QCoro::Task<void> fetchListedMessage(QString messageID, OAuthToken token, QString accountID,
                                         std::shared_ptr<BatchState> batch);
    QCoro::Task<void> fetchUserLabel(QString labelID, OAuthToken token, QString accountID,
                                     std::shared_ptr<BatchState> batch);
    MailMessage decodeMessage(const gmailwire::MessageResponse &response, const QString &accountID) const;
    static GmailLabel labelFromResponse(const gmailwire::LabelResponse &response, const QString &missingType);

    // ---- Message and label actions (GmailServiceActions.cpp) ----
    // The account's token, then one request with both counters at 0, not interactive.
    QCoro::Task<QByteArray> accountRequest(QString accountID, QString path, QByteArray method,
                                           std::optional<QByteArray> body, StopToken stop);
    // Each list holds one label id or none; both are always sent.
    QCoro::Task<void> modifyLabels(QString messageID, QString accountID, QList<QString> addLabelIds,
                                   QList<QString> removeLabelIds, StopToken stop);
    QCoro::Task<GmailLabel> writeLabel(QString path, QByteArray method, QString name, QString accountID,
                                       StopToken stop);

    QNetworkAccessManager &m_network;
    std::shared_ptr<TokenProvider> m_tokens;
    QUrl m_baseUrl;
    GmailRequestPacer &m_pacer;
    Clock &m_clock;
    UserDefaults &m_defaults;

    // The access token whose refresh Google refused; while the stored token still holds
    // it, the account needs reconnecting and no request is made.
    QHash<QString, QString> m_rejectedAccessTokensByAccount;
    QSet<QString> m_reconnectingAccountIDs;
    // Moves on with every reconnect notice, so a refresh that began before one is not saved.
    QHash<QString, int> m_tokenGenerationByAccount;
};

} // namespace pelmar
