// A local Gmail REST server for tests, speaking Gmail's wire shapes for profile, labels,
// message lists and details, threads and attachments, with scripted faults and a token endpoint.
#pragma once

// Header-only on purpose: the shared test library is built without the program's include
// paths, so the code lives here (inline) and is compiled by the test binaries that use it.

#include "common/FakeHttpServer.h"
#include "platform/Clock.h"
#include "platform/FakeClock.h"
#include "services/gmail/GmailService.h"
#include "services/gmail/GmailWireRecords.h"
#include "services/signin/OAuthError.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar::test {

// A fake clock that moves itself: whenever something sleeps on it, time jumps to the
// earliest deadline once the event loop has handled what is already pending. Waits at
// the pacer cost no real time, and when each request started is read off the uptime.
class VirtualTimeClock final : public Clock
{
public:
    // Time starts at the given wall time and moves only through advance(), whether called by the
    // scheduled jumps or by a test through fake().
    explicit VirtualTimeClock(Date wallTime = Date::fromSecondsSinceReferenceDate(800'000'000))
        : m_clock(wallTime), m_context(std::make_unique<QObject>())
    {
    }

    Date now() const override { return m_clock.now(); }
    std::chrono::nanoseconds uptime() const override { return m_clock.uptime(); }

    // The jump is scheduled between starting the sleep and awaiting it. Awaiting first would
    // suspend this coroutine before anything had been arranged to end the wait.
    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, StopToken token = {}) override
    {
        QCoro::Task<void> pending = m_clock.sleep(duration, token);
        scheduleAdvance();
        co_await pending;
    }

    FakeClock &fake() { return m_clock; }

private:
    // Keeps at most one jump pending, so several sleeps begun in the same turn of the event loop
    // share it.
    void scheduleAdvance()
    {
        if (m_advanceScheduled)
            return;
        m_advanceScheduled = true;
        // The zero timer lets events already queued run first, so tasks that are about to sleep
        // can register before time moves. With m_context as its context object, the callback is
        // dropped if the clock is destroyed.
        QTimer::singleShot(0, m_context.get(), [this] {
            // Cleared before advancing, because code woken by the advance may sleep again and must
            // be able to schedule the next jump.
            m_advanceScheduled = false;
            if (m_clock.sleeperCount() == 0)
                return;
            // The distance is clamped at zero so that a deadline already passed never moves time
            // backwards. With uptime at 2 s and sleepers due at 5 s and 9 s, this jump is 3 s and
            // the next one 4 s.
            m_clock.advance(std::max(std::chrono::nanoseconds{0}, m_clock.nextDeadline() - m_clock.uptime()));
            // Later sleepers need a jump of their own. If a woken task has already scheduled one,
            // the call returns at once.
            if (m_clock.sleeperCount() > 0)
                scheduleAdvance();
        });
    }

    FakeClock m_clock;
    bool m_advanceScheduled = false;
    // Declared last and so destroyed first, which cancels a pending callback while m_clock still
    // exists.
    std::unique_ptr<QObject> m_context;
};

// The network manager of a service under test, noting on the service's clock when each
// request left: the pacer's start times, free of how long the answers took.
class RecordingNetwork final : public QNetworkAccessManager
{
public:
    struct Sent
    {
        QByteArray method;
        QUrl url;
        // The uptime of the service's clock, not real time, so it can be compared directly with
        // the pacer's intervals.
        std::chrono::nanoseconds at{0};
        double seconds() const { return std::chrono::duration<double>(at).count(); }
    };

    // The clock is kept by reference and has to outlive this manager.
    explicit RecordingNetwork(const Clock &clock) : m_clock(clock) {}

    QList<Sent> sent() const { return m_sent; }
    // Sent requests whose path contains `fragment`.
    QList<Sent> sentTo(const QString &fragment) const
    {
        QList<Sent> matching;
        for (const Sent &request : m_sent) {
            // The text searched is the whole fully encoded URL, with host and query, so a fragment
            // has to be written in its percent-encoded form.
            if (request.url.toString(QUrl::FullyEncoded).contains(fragment))
                matching.append(request);
        }
        return matching;
    }
    // Start times in seconds, in the order the requests left.
    QList<double> startSeconds() const
    {
        QList<double> seconds;
        for (const Sent &request : m_sent)
            seconds.append(request.seconds());
        return seconds;
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        QByteArray method;
        switch (operation) {
        case GetOperation: method = "GET"; break;
        case PostOperation: method = "POST"; break;
        case PutOperation: method = "PUT"; break;
        case DeleteOperation: method = "DELETE"; break;
        case HeadOperation: method = "HEAD"; break;
        // Verbs without an operation of their own, such as PATCH, travel as custom operations and
        // carry their name in this attribute.
        default: method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
        }
        // Noted before the request is handed to the base class, so neither connecting nor waiting
        // for the answer shows in the time.
        m_sent.append(Sent{method, request.url(), m_clock.uptime()});
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }

private:
    const Clock &m_clock;
    QList<Sent> m_sent;
};

// Each request passes through handle(), which records it and then sorts it: the token endpoint, an
// unknown path or the API. For the API, answerApi() tries a scripted fault first, then the access
// token, then the write handler for anything but GET, and last the mailbox content. Holding is
// applied to the finished answer, so it works for faults and refusals too.
class FakeGmailServer
{
public:
    // Removed from the front of a path to give apiPath, so the prefixes passed to failNext(),
    // holdMatching() and apiRequests() start after it.
    static inline const QString apiPrefix = QStringLiteral("/gmail/v1/users/me/");
    static inline const QString tokenPath = QStringLiteral("/token");

    struct Request
    {
        RecordedRequest http;
        // Relative to the signed-in user's base path, with the raw query ("messages/m1?format=full");
        // empty for the token endpoint.
        QString apiPath;
        // The test clock when the request arrived (zero without one). Arrival, not start:
        // RecordingNetwork notes when the client let each request go.
        std::chrono::nanoseconds virtualTime{0};
        double virtualSeconds() const { return std::chrono::duration<double>(virtualTime).count(); }

        // The access token sent, without "Bearer ".
        QByteArray bearer() const
        {
            // A missing header or another scheme gives an empty array, not an error.
            const QByteArray value = http.header("Authorization");
            return value.startsWith("Bearer ") ? value.mid(7) : QByteArray();
        }
    };

    // Each request is recorded with its real arrival time (http.arrival); when the client
    // sent it on its own clock is what RecordingNetwork notes.
    explicit FakeGmailServer(std::function<std::chrono::nanoseconds()> virtualTime = {})
        : m_http(std::make_unique<FakeHttpServer>()), m_virtualTime(std::move(virtualTime))
    {
        // The lambda captures this, so the fake must stay at one address while m_http can call it,
        // even though the HTTP server itself lives on the heap.
        m_http->setHandler([this](const RecordedRequest &request) { return handle(request); });
    }

    // For GmailService's base URL (no path) and Google's token endpoint.
    QUrl baseUrl() const { return QUrl(m_http->baseUrl()); }
    QUrl tokenEndpoint() const { return m_http->url(tokenPath); }
    FakeHttpServer &http() { return *m_http; }

    // ---- Mailbox content ----------------------------------------------------------------

    QString profileEmail = QStringLiteral("Person@Example.com");
    // Counts answered to "labels/INBOX?fields=messagesUnread" and "labels/SENT?fields=messagesTotal".
    qint64 inboxUnread = 0;
    qint64 sentTotal = 0;

    // Replaces the whole list; entries set through setLabelDetail() are kept separately and stay.
    void setLabels(QList<gmailwire::LabelResponse> labels) { m_labels = std::move(labels); }
    // The one-label answer for that id, in place of the list's entry (user label counts).
    void setLabelDetail(gmailwire::LabelResponse label) { m_labelDetails.insert(label.id, std::move(label)); }
    // Kept in full; served in the metadata format (requested headers, no bodies) or in full.
    void addMessage(gmailwire::MessageResponse message) { m_messages.append(std::move(message)); }
    // The key is the attachment id alone. The message id in the request path is not compared, so
    // two messages cannot hold different bytes under one attachment id.
    void setAttachment(const QString &attachmentId, const QByteArray &bytes) { m_attachments.insert(attachmentId, bytes); }
    // The ids a list request answers with, keyed by its "labelIds", "q" and "pageToken"
    // values (absent = not sent). Other combinations answer without a "messages" key.
    void setListing(std::optional<QString> labelIds, std::optional<QString> query, std::optional<QString> pageToken,
                    QStringList ids, std::optional<QString> nextPageToken = std::nullopt)
    {
        // Setting the same combination again replaces its ids and its next page token. Paging is
        // scripted by giving one call a nextPageToken and a second call that value as pageToken.
        m_listings.insert(listingKey(labelIds, query, pageToken), {std::move(ids), std::move(nextPageToken)});
    }

    // Answers authorised POST, PATCH and DELETE requests; without one they get 200 "{}".
    void setWriteHandler(std::function<FakeHttpResponse(const Request &)> handler) { m_writeHandler = std::move(handler); }

    // ---- Authorisation ------------------------------------------------------------------

    // Bearer tokens the API accepts; any other gets 401 with Gmail's error body.
    void acceptAccessToken(const QString &token) { m_acceptedTokens.append(token); }
    // Accepting a token twice puts it in the list twice, so all copies have to go for the refusal
    // to take effect.
    void revokeAccessToken(const QString &token) { m_acceptedTokens.removeAll(token); }
    // The token endpoint answers a refresh grant with a new accepted token "refreshed-N"
    // (3599 s), or with 400 invalid_grant while refusing.
    bool refuseRefresh = false;
    // Counts granted refreshes only; refused ones show up in tokenRequests().
    int refreshCount() const { return m_refreshCount; }

    // ---- Faults -------------------------------------------------------------------------

    // The next `times` API requests whose relative path (query included) starts with
    // `pathPrefix` get `response` instead of their normal answer.
    void failNext(const QString &pathPrefix, FakeHttpResponse response, int times = 1)
    {
        // Faults are tried in the order they were added, so two for the same prefix are used up
        // one after the other. With times 2 and then 1, the first two matching requests get the
        // first answer and the third gets the second.
        m_faults.push_back(Fault{pathPrefix, std::move(response), times});
    }
    // API requests matching the prefix are answered only when release() is called.
    void holdMatching(const QString &pathPrefix) { m_holdPrefixes.append(pathPrefix); }
    // Affects later requests only; those already held still wait for release().
    void stopHolding() { m_holdPrefixes.clear(); }
    // The prefixes stay in force, so a matching request that arrives after this call is held
    // again.
    void release() { m_http->releaseHeld(); }
    qsizetype heldCount() const { return m_http->heldCount(); }

    // Gmail's error body: {"error":{"code","message","errors":[{"message","domain","reason"}],"status"}}.
    static FakeHttpResponse gmailError(int status, const QString &message, const QString &reason = QString())
    {
        QJsonObject entry{{QStringLiteral("message"), message}, {QStringLiteral("domain"), QStringLiteral("global")}};
        // Without a reason the member is left out altogether, which is different on the wire from
        // an empty one.
        if (!reason.isEmpty())
            entry.insert(QStringLiteral("reason"), reason);
        const QJsonObject error{{QStringLiteral("code"), status},
                                {QStringLiteral("message"), message},
                                {QStringLiteral("errors"), QJsonArray{entry}},
                                {QStringLiteral("status"), QStringLiteral("FAILED")}};
        return FakeHttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson());
    }
    static FakeHttpResponse tooManyRequests(std::optional<QByteArray> retryAfter = std::nullopt)
    {
        FakeHttpResponse response = gmailError(429, QStringLiteral("Too many concurrent requests for user."),
                                               QStringLiteral("rateLimitExceeded"));
        // The value is sent as given, in whatever form the test chose; without one the header is
        // absent.
        if (retryAfter)
            response.withHeader("Retry-After", *retryAfter);
        return response;
    }

    // ---- What arrived -------------------------------------------------------------------

    QList<Request> requests() const { return m_requests; }
    // API requests whose relative path starts with `pathPrefix`, in arrival order.
    QList<Request> apiRequests(const QString &pathPrefix = QString()) const
    {
        QList<Request> matching;
        for (const Request &request : m_requests) {
            // The emptiness check keeps out token requests and unknown paths, which the default
            // empty prefix would otherwise match.
            if (!request.apiPath.isEmpty() && request.apiPath.startsWith(pathPrefix))
                matching.append(request);
        }
        return matching;
    }
    QList<Request> tokenRequests() const
    {
        QList<Request> matching;
        for (const Request &request : m_requests) {
            if (request.http.path == tokenPath)
                matching.append(request);
        }
        return matching;
    }
    // Empties only this class's own record. waitForRequests() asks the HTTP server for its count,
    // and that is not reset here.
    void clearRequests() { m_requests.clear(); }
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return m_http->waitForRequests(count, timeout);
    }

    // ---- Builders -----------------------------------------------------------------------

    static QString base64Url(const QByteArray &bytes)
    {
        // The padding is dropped, so the single byte "a" becomes "YQ" and not "YQ==".
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    // A plain-text message as Gmail holds it, with the usual headers.
    static gmailwire::MessageResponse message(const QString &id, const QString &threadId, qint64 internalDateMs,
                                              const QString &from, const QString &subject,
                                              const QString &plainBody = QString(),
                                              QStringList labelIds = {QStringLiteral("INBOX")})
    {
        gmailwire::MessageResponse message;
        message.id = id;
        message.threadId = threadId;
        message.labelIds = labelIds;
        // The preview is simply the first 100 characters of the body, so a message without a body
        // has an empty one.
        message.snippet = plainBody.left(100);
        // Gmail sends this 64-bit millisecond value as a decimal string, not as a JSON number.
        message.internalDate = QString::number(internalDateMs);
        message.payload.mimeType = QStringLiteral("text/plain");
        message.payload.filename = QString();
        message.payload.headers = {
            {QStringLiteral("Received"), QStringLiteral("by 2002:a05:6000:1:0:0:0:0 with SMTP id x;")},
            {QStringLiteral("From"), from},
            {QStringLiteral("To"), QStringLiteral("Person <person@example.com>")},
            {QStringLiteral("Subject"), subject},
            {QStringLiteral("Message-ID"), QStringLiteral("<%1@mail.example.com>").arg(id)},
            {QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=\"UTF-8\"")},
        };
        // The size counts UTF-8 bytes, not characters: a body of one "é" has size 2 and data
        // "w6k".
        message.payload.body = gmailwire::Body{std::nullopt, plainBody.toUtf8().size(), base64Url(plainBody.toUtf8())};
        return message;
    }

private:
    // A scripted answer with its countdown; answerApi() removes it from the queue when the
    // countdown runs out.
    struct Fault
    {
        QString pathPrefix;
        FakeHttpResponse response;
        int remaining;
    };

    static QString listingKey(const std::optional<QString> &labelIds, const std::optional<QString> &query,
                              const std::optional<QString> &pageToken)
    {
        // A sent value is marked with "=" and an absent one with "-", so a parameter sent empty
        // differs from one not sent at all. A request with only labelIds=INBOX gives "=INBOX", "-"
        // and "-", joined by a separator character.
        auto part = [](const std::optional<QString> &value) {
            return value ? QStringLiteral("=") + *value : QStringLiteral("-");
        };
        return part(labelIds) + QLatin1Char('\x1f') + part(query) + QLatin1Char('\x1f') + part(pageToken);
    }

    FakeHttpResponse handle(const RecordedRequest &http)
    {
        Request request{http, QString(), m_virtualTime ? m_virtualTime() : std::chrono::nanoseconds{0}};
        if (http.path == tokenPath) {
            m_requests.append(request);
            return handleToken(http);
        }
        // Recorded with an empty apiPath, so a request to a wrong address can be seen in
        // requests() but not in apiRequests().
        if (!http.path.startsWith(apiPrefix)) {
            m_requests.append(request);
            return FakeHttpResponse::text(404, "not found");
        }
        request.apiPath = http.path.mid(apiPrefix.size());
        // The query is added undecoded, so a prefix that reaches into it has to use the client's
        // own encoding and parameter order.
        if (!http.rawQuery.isEmpty())
            request.apiPath += QLatin1Char('?') + QString::fromLatin1(http.rawQuery);
        // The list stores a copy, so this has to follow the building of apiPath. It also precedes
        // the answer, which means a write handler already finds its own request in requests().
        m_requests.append(request);

        // The answer is settled on arrival and a hold only delays its sending, so content changed
        // while a request is held does not alter what that request receives.
        FakeHttpResponse response = answerApi(request);
        for (const QString &prefix : std::as_const(m_holdPrefixes)) {
            if (request.apiPath.startsWith(prefix))
                response.hold = true;
        }
        return response;
    }

    FakeHttpResponse answerApi(const Request &request)
    {
        // Faults come before the token check, so they reach even a request with a bad token, and
        // such a request still uses up one of the fault's turns.
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if (!request.apiPath.startsWith(it->pathPrefix))
                continue;
            // Copied before the entry may be erased, since erasing it would leave the iterator
            // invalid.
            FakeHttpResponse response = it->response;
            if (--it->remaining <= 0)
                m_faults.erase(it);
            return response;
        }
        // Reads and writes alike need an accepted token, so a write handler never sees a request
        // without one.
        if (!m_acceptedTokens.contains(QString::fromUtf8(request.bearer())))
            return gmailError(401, QStringLiteral("Request had invalid authentication credentials."),
                              QStringLiteral("authError"));

        const QString path = request.http.path.mid(apiPrefix.size());
        const QStringList segments = path.split(QLatin1Char('/'));
        const RecordedRequest &http = request.http;
        // Anything but GET stops here, before the path is looked at. The stored mailbox is not
        // changed by a write; a test that expects an effect has to produce it in its write
        // handler.
        if (http.method != "GET")
            return m_writeHandler ? m_writeHandler(request) : jsonAnswer(QJsonObject());

        if (path == QLatin1String("profile")) {
            return jsonAnswer(QJsonObject{{QStringLiteral("emailAddress"), profileEmail},
                                          {QStringLiteral("messagesTotal"), 1234},
                                          {QStringLiteral("threadsTotal"), 1000},
                                          {QStringLiteral("historyId"), QStringLiteral("99999")}});
        }
        if (path == QLatin1String("labels")) {
            QJsonArray labels;
            for (const gmailwire::LabelResponse &label : std::as_const(m_labels)) {
                QJsonObject object = label.toJson();
                // Added to each label on top of what the wire record writes, so the client meets a
                // member its own record type did not produce.
                object.insert(QStringLiteral("labelListVisibility"), QStringLiteral("labelShow"));
                labels.append(object);
            }
            return jsonAnswer(QJsonObject{{QStringLiteral("labels"), labels}});
        }
        if (segments.size() == 2 && segments[0] == QLatin1String("labels"))
            return labelAnswer(segments[1], http.queryValue(QStringLiteral("fields")));
        if (path == QLatin1String("messages"))
            return listAnswer(http);
        if (segments.size() == 2 && segments[0] == QLatin1String("messages"))
            return messageAnswer(segments[1], http);
        if (segments.size() == 4 && segments[0] == QLatin1String("messages")
            && segments[2] == QLatin1String("attachments")) {
            // Only the last segment decides the answer; the message id before it is ignored, and a
            // stored attachment of zero bytes still counts as found.
            if (!m_attachments.contains(segments[3]))
                return notFound();
            const QByteArray bytes = m_attachments.value(segments[3]);
            return jsonAnswer(QJsonObject{{QStringLiteral("size"), bytes.size()},
                                          {QStringLiteral("data"), base64Url(bytes)}});
        }
        if (segments.size() == 2 && segments[0] == QLatin1String("threads"))
            return threadAnswer(segments[1]);
        // Reached by any GET path without a route above, which then looks to the client like a
        // missing entity.
        return notFound();
    }

    static FakeHttpResponse notFound()
    {
        return gmailError(404, QStringLiteral("Requested entity was not found."), QStringLiteral("notFound"));
    }

    static FakeHttpResponse jsonAnswer(const QJsonObject &object)
    {
        return FakeHttpResponse::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    FakeHttpResponse labelAnswer(const QString &id, const std::optional<QString> &fields)
    {
        // The fields value alone selects these two answers, before the id is considered:
        // "labels/X?fields=messagesUnread" also gets inboxUnread. An absent value equals neither
        // text and falls through to the lookups.
        if (fields == QStringLiteral("messagesUnread"))
            return jsonAnswer(QJsonObject{{QStringLiteral("messagesUnread"), inboxUnread}});
        if (fields == QStringLiteral("messagesTotal"))
            return jsonAnswer(QJsonObject{{QStringLiteral("messagesTotal"), sentTotal}});
        // A detail entry wins over the list entry with the same id, and the list serves as the
        // fallback.
        if (m_labelDetails.contains(id))
            return jsonAnswer(m_labelDetails.value(id).toJson());
        for (const gmailwire::LabelResponse &label : std::as_const(m_labels)) {
            if (label.id == id)
                return jsonAnswer(label.toJson());
        }
        return notFound();
    }

    FakeHttpResponse listAnswer(const RecordedRequest &http)
    {
        const auto found = m_listings.constFind(listingKey(http.queryValue(QStringLiteral("labelIds")),
                                                           http.queryValue(QStringLiteral("q")),
                                                           http.queryValue(QStringLiteral("pageToken"))));
        // The answer starts out as Gmail's empty result, which has no "messages" member, and is
        // returned that way for a combination that was not scripted.
        QJsonObject answer{{QStringLiteral("resultSizeEstimate"), 0}};
        if (found == m_listings.constEnd())
            return jsonAnswer(answer);
        QJsonArray references;
        for (const QString &id : found->first) {
            // Listings may name ids that were never added as messages. Such an id stands in for
            // its own thread id, and asking for that message later gives 404.
            QString threadId = id;
            for (const gmailwire::MessageResponse &message : std::as_const(m_messages)) {
                if (message.id == id)
                    threadId = message.threadId;
            }
            references.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("threadId"), threadId}});
        }
        // A scripted listing without ids leaves the member out as well, yet it can still carry a
        // next page token, which makes an empty page in mid-list possible.
        if (!references.isEmpty())
            answer.insert(QStringLiteral("messages"), references);
        if (found->second)
            answer.insert(QStringLiteral("nextPageToken"), *found->second);
        // Overwrites the zero set at the start. The number covers this page only, not all pages of
        // the listing.
        answer.insert(QStringLiteral("resultSizeEstimate"), references.size());
        return jsonAnswer(answer);
    }

    FakeHttpResponse messageAnswer(const QString &id, const RecordedRequest &http)
    {
        // Any other format, or none, is served in full.
        const bool metadata = http.queryValue(QStringLiteral("format")) == QStringLiteral("metadata");
        QStringList headers;
        // The parameter is repeated once per header, so all query items are walked instead of
        // asking for a single value. Names are lower-cased here and again in messageJson() to make
        // the match ignore case.
        for (const auto &[name, value] : http.queryItems) {
            if (name == QLatin1String("metadataHeaders"))
                headers.append(value.toLower());
        }
        for (const gmailwire::MessageResponse &message : std::as_const(m_messages)) {
            if (message.id == id)
                return jsonAnswer(messageJson(message, metadata, headers));
        }
        return notFound();
    }

    FakeHttpResponse threadAnswer(const QString &threadId)
    {
        // Messages appear in the order they were added, not by date, and always in full whatever
        // format was asked for.
        QJsonArray messages;
        for (const gmailwire::MessageResponse &message : std::as_const(m_messages)) {
            if (message.threadId == threadId)
                messages.append(messageJson(message, false, {}));
        }
        // Threads are not stored on their own; one exists only while some message names it.
        if (messages.isEmpty())
            return notFound();
        return jsonAnswer(QJsonObject{{QStringLiteral("id"), threadId},
                                      {QStringLiteral("historyId"), QStringLiteral("4242")},
                                      {QStringLiteral("messages"), messages}});
    }

    // Gmail's extra members ride along so that the client's reading must ignore them.
    static QJsonObject messageJson(const gmailwire::MessageResponse &message, bool metadata,
                                   const QStringList &metadataHeaders)
    {
        // Works on a copy, so cutting a message down for the metadata format leaves the stored one
        // complete for later requests.
        gmailwire::MessageResponse served = message;
        if (metadata) {
            gmailwire::Payload top;
            top.mimeType = message.payload.mimeType;
            // Kept headers stay in their stored order, whatever order the client asked in. Asking
            // for "subject" returns only Subject, and asking for no headers returns none.
            for (const gmailwire::Header &header : message.payload.headers) {
                if (metadataHeaders.contains(header.name.toLower()))
                    top.headers.append(header);
            }
            // Replacing the whole payload is what drops the body; apart from the MIME type and the
            // chosen headers, the new one holds default values.
            served.payload = top;
        }
        QJsonObject object = served.toJson();
        object.insert(QStringLiteral("historyId"), QStringLiteral("4242"));
        object.insert(QStringLiteral("sizeEstimate"), 2048);
        QJsonObject payload = object.value(QStringLiteral("payload")).toObject();
        payload.insert(QStringLiteral("partId"), QString());
        // toObject() returned a copy, so the extended payload has to be put back to take effect.
        object.insert(QStringLiteral("payload"), payload);
        return object;
    }

    FakeHttpResponse handleToken(const RecordedRequest &http)
    {
        // The grant arrives as a form-encoded body, so it is parsed like a query string. Only
        // grant_type is examined; the refresh token itself is not compared with anything.
        const QUrlQuery form(QString::fromUtf8(http.body));
        if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
            return FakeHttpResponse::json(400, R"({"error":"unsupported_grant_type"})");
        if (refuseRefresh) {
            return FakeHttpResponse::json(
                400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
        }
        // Numbering starts at "refreshed-1". Earlier access tokens stay accepted, and the lifetime
        // reported below is not enforced: a token stops working only through revokeAccessToken().
        const QString token = QStringLiteral("refreshed-%1").arg(++m_refreshCount);
        m_acceptedTokens.append(token);
        return jsonAnswer(QJsonObject{{QStringLiteral("access_token"), token},
                                      {QStringLiteral("expires_in"), 3599},
                                      {QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/gmail.modify")},
                                      {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
    }

    std::unique_ptr<FakeHttpServer> m_http;
    std::function<std::chrono::nanoseconds()> m_virtualTime;
    std::function<FakeHttpResponse(const Request &)> m_writeHandler;
    QList<Request> m_requests;
    QList<gmailwire::LabelResponse> m_labels;
    QHash<QString, gmailwire::LabelResponse> m_labelDetails;
    QList<gmailwire::MessageResponse> m_messages;
    QHash<QString, QByteArray> m_attachments;
    // Maps a listingKey() text to the ids of that page and the token of the next one, if there is
    // one.
    QMap<QString, std::pair<QStringList, std::optional<QString>>> m_listings;
    QStringList m_acceptedTokens;
    int m_refreshCount = 0;
    std::deque<Fault> m_faults;
    QStringList m_holdPrefixes;
};

// Tokens for a GmailService under test: kept in memory, refreshed by script (granted,
// refused as Google refuses an expired grant, or failing otherwise), optionally held
// until the test lets the refresh finish. Granted tokens are accepted by `server`.
class ScriptedGmailTokens final : public GmailService::TokenProvider
{
public:
    // Decides how refresh() ends: with a new token, with the error that calls for signing in
    // again, or with a server error.
    enum class RefreshOutcome { grant, refuse, fail };

    // The server is not owned and may be null, in which case granted tokens are not registered
    // anywhere. The clock is kept by reference and must outlive this object.
    ScriptedGmailTokens(FakeGmailServer *server, Clock &clock) : m_server(server), m_clock(clock) {}

    static OAuthToken token(const QString &accessToken, Date expiresAt)
    {
        return OAuthToken{accessToken, QStringLiteral("refresh-secret"), expiresAt,
                          QStringLiteral("https://www.googleapis.com/auth/gmail.modify")};
    }

    QHash<QString, OAuthToken> stored;
    // Every save in order, including repeated ones for one account, whereas stored keeps only the
    // latest.
    QList<std::pair<QString, OAuthToken>> saves;
    int loadCount = 0;
    int refreshCount = 0;
    RefreshOutcome outcome = RefreshOutcome::grant;
    // Read when a refresh begins, so setting it back to false does not free one that is already
    // waiting; that takes releaseRefresh().
    bool holdRefresh = false;
    // Runs inside every refresh (after a hold), as when another task acts meanwhile.
    std::function<void()> duringRefresh;

    // Lets every held refresh finish.
    void releaseRefresh() { m_gate.advance(std::chrono::hours(1)); }
    std::size_t heldRefreshes() const { return m_gate.sleeperCount(); }

    QCoro::Task<std::optional<OAuthToken>> load(QString accountID) override
    {
        // Counted before the lookup, so loads for unknown accounts, which return nullopt, are
        // included.
        ++loadCount;
        const auto it = stored.constFind(accountID);
        co_return it == stored.constEnd() ? std::nullopt : std::optional<OAuthToken>(*it);
    }

    QCoro::Task<void> save(OAuthToken token, QString accountID) override
    {
        saves.append({accountID, token});
        stored.insert(accountID, token);
        co_return;
    }

    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop) override
    {
        // Taken before any hold, so token numbers follow the order in which refreshes began, even
        // if they finish in another. Refused and failed refreshes use up a number too: a refusal
        // followed by a grant yields "scripted-2".
        const int number = ++refreshCount;
        if (holdRefresh) {
            // Nothing moves m_gate on its own, so this hour lasts until releaseRefresh() advances
            // it by the same amount. The stop token is passed on to the sleep.
            QCoro::Task<void> held = m_gate.sleep(std::chrono::hours(1), stop);
            co_await held;
        }
        if (duringRefresh)
            duringRefresh();
        // The outcome is read only after the hold and the hook, so a test can still change it
        // while the refresh is waiting or from within duringRefresh.
        if (outcome == RefreshOutcome::refuse)
            throw OAuthError::reauthenticationRequired();
        if (outcome == RefreshOutcome::fail)
            throw OAuthError::server(QStringLiteral("Google token exchange failed: boom"));
        // Starting from the old token keeps its refresh token and scope; only the access token and
        // the expiry change.
        OAuthToken refreshed = token;
        refreshed.accessToken = QStringLiteral("scripted-%1").arg(number);
        // Expiry is counted from m_clock as it stands after the hold, so it is an hour from the
        // moment of the grant and not from the start of the refresh.
        refreshed.expiresAt = m_clock.now().addingSeconds(3600);
        if (m_server)
            m_server->acceptAccessToken(refreshed.accessToken);
        // The new token is only returned; stored and saves do not change until the caller uses
        // save().
        co_return refreshed;
    }

private:
    FakeGmailServer *m_server;
    Clock &m_clock;
    // A clock separate from m_clock, so the hour that releaseRefresh() adds does not move the time
    // the service sees or make its tokens expire.
    FakeClock m_gate;
};

} // namespace pelmar::test
