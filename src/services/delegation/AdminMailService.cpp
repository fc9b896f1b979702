// The delegation client's construction, request addresses and named operations; the
// exchange itself is in AdminMailServiceExchange.cpp.
#include "services/delegation/AdminMailService.h"

#include "platform/Configuration.h"
#include "services/delegation/AdminMailServiceShared.h"
#include "services/http/BoundedExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

namespace pelmar {

namespace {

const QLatin1StringView apiRoot("/api/delegation/");

// Like the other answer structs here, this one exists to be the T of decodeAnswer, which needs
// only a static fromJson.
struct WorkspacesAnswer
{
    QList<AdminWorkspaceChoice> workspaces;
    static WorkspacesAnswer fromJson(const json::ObjectReader &reader)
    {
        return WorkspacesAnswer{reader.required<QList<AdminWorkspaceChoice>>(QLatin1StringView("workspaces"))};
    }
};

// A missing "completed" throws a decoding error, while a false one decodes and is left for act to
// refuse.
struct ActAnswer
{
    bool completed = false;
    static ActAnswer fromJson(const json::ObjectReader &reader)
    {
        return ActAnswer{reader.required<bool>(QLatin1StringView("completed"))};
    }
};

struct AttachmentAnswer
{
    QString data;
    qint64 size = 0;
    static AttachmentAnswer fromJson(const json::ObjectReader &reader)
    {
        return AttachmentAnswer{reader.required<QString>(QLatin1StringView("data")),
                                reader.required<qint64>(QLatin1StringView("size"))};
    }
};

// The member is optional, so an answer without it decodes as well; logout does not read it.
struct LogoutAnswer
{
    std::optional<bool> signedOut;
    static LogoutAnswer fromJson(const json::ObjectReader &reader)
    {
        return LogoutAnswer{reader.optional<bool>(QLatin1StringView("signedOut"))};
    }
};

// Text is encoded as UTF-8 first, so "a+b=" becomes "a%2Bb%3D" and "é" becomes "%C3%A9".
QByteArray encodeQueryPart(const QString &text)
{
    // Everything but the unreserved characters, so a "+" in a base64 token is never read
    // as a space and a "&" or "=" never splits an item.
    return QUrl::toPercentEncoding(text);
}

} // namespace

AdminMailService::AdminMailService() : AdminMailService(configuredBaseURL(Configuration())) {}

AdminMailService::AdminMailService(std::optional<QUrl> baseURL) : AdminMailService(std::move(baseURL), Transport{}) {}

// The other constructors end here, so each constructed client gets its own Shared, while copies
// reuse the pointer. The network manager inside belongs to the constructing thread, and requests
// must run there.
AdminMailService::AdminMailService(std::optional<QUrl> baseURL, Transport transport)
    : m_baseURL(std::move(baseURL))
    , m_shared(std::make_shared<Shared>(std::move(transport)))
{
    // Folding empty and invalid addresses into "none" leaves requestURL a single unconfigured
    // state to test.
    if (m_baseURL && (m_baseURL->isEmpty() || !m_baseURL->isValid()))
        m_baseURL.reset();
}

std::optional<QUrl> AdminMailService::configuredBaseURL(const Configuration &configuration)
{
    const std::optional<QString> text = configuration.buildValue(QStringLiteral("PelmarAdminAPIBaseURL"));
    if (!text || text->isEmpty())
        return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it. An "http" address still
    // passes here and is refused only when requestURL runs.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// Encoding the id keeps a "/" in it from adding a segment: "a/b" with "actions" gives
// "mailboxes/a%2Fb/actions". The rest is appended as it is, so it must already be encoded.
QString AdminMailService::mailboxPath(const QString &mailboxID, const QString &rest)
{
    return QStringLiteral("mailboxes/") + QString::fromLatin1(QUrl::toPercentEncoding(mailboxID)) + QLatin1Char('/')
           + rest;
}

QUrl AdminMailService::requestURL(const QString &path, const QList<QueryItem> &query) const
{
    // Status 0 marks a failure that did not come from an HTTP status.
    if (!m_baseURL)
        throw AdminServiceError(AdminServiceError::notConfiguredSentence(), 0);
    const QUrl &base = *m_baseURL;
    // The token would travel in the clear, or to a host disguised by user information.
    if (base.scheme() != QLatin1StringView("https") || base.host().isEmpty() || !base.userInfo().isEmpty())
        throw AdminServiceError(AdminServiceError::insecureSentence(), 0);

    // Only scheme, host and port are copied, so a path or fragment in the base is dropped. A base
    // without a port gives -1, which leaves the port unset.
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    // The path arrives percent-encoded. The default decoded mode would encode the percent sign
    // again and turn "%2F" into "%252F".
    url.setPath(apiRoot + path, QUrl::TolerantMode);

    // A base query "v=1" and an item messageID of "a+b" give "v=1&messageID=a%2Bb". An item
    // without a value adds its bare name, an empty value adds "name=".
    QByteArray queryText = base.query(QUrl::FullyEncoded).toLatin1();
    for (const QueryItem &item : query) {
        if (!queryText.isEmpty())
            queryText += '&';
        queryText += encodeQueryPart(item.name);
        if (item.value)
            queryText += '=' + encodeQueryPart(*item.value);
    }
    if (!queryText.isEmpty() || base.hasQuery())
        url.setQuery(QString::fromLatin1(queryText), QUrl::StrictMode);
    return url;
}

QCoro::Task<QList<AdminWorkspaceChoice>> AdminMailService::workspaces(QString email, QString password) const
{
    // Same address as login, but without a membershipID and read as a list. send compares this
    // exact path to switch off resending, so a change here or in login must be made there too.
    QCoro::Task<WorkspacesAnswer> asking =
        request<WorkspacesAnswer>(QStringLiteral("session/login"), QByteArrayLiteral("POST"), std::nullopt,
                                  Body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, {});
    const WorkspacesAnswer answer = co_await asking;
    co_return answer.workspaces;
}

QCoro::Task<AdminSession> AdminMailService::login(QString email, QString password, QString membershipID) const
{
    QCoro::Task<AdminSession> asking = request<AdminSession>(
        QStringLiteral("session/login"), QByteArrayLiteral("POST"), std::nullopt,
        Body{{QStringLiteral("email"), email},
             {QStringLiteral("password"), password},
             {QStringLiteral("membershipID"), membershipID}},
        {});
    const AdminSession session = co_await asking;
    co_return session;
}

QCoro::Task<AdminWorkspace> AdminMailService::workspace(QString token) const
{
    QCoro::Task<AdminWorkspace> asking = request<AdminWorkspace>(QStringLiteral("session/workspace"),
                                                                 QByteArrayLiteral("GET"), token, std::nullopt, {});
    const AdminWorkspace answer = co_await asking;
    co_return answer;
}

QCoro::Task<void> AdminMailService::act(QString token, QString mailboxID, Body body) const
{
    QCoro::Task<ActAnswer> asking = request<ActAnswer>(mailboxPath(mailboxID, QStringLiteral("actions")),
                                                       QByteArrayLiteral("POST"), token, std::move(body), {});
    const ActAnswer answer = co_await asking;
    // A 2xx status alone does not prove the action was done.
    if (!answer.completed)
        throw AdminServiceError(AdminServiceError::notConfirmedSentence(), 0);
}

QCoro::Task<QByteArray> AdminMailService::attachment(QString token, QString mailboxID, QString messageID,
                                                     QString attachmentID) const
{
    // Calls send directly because request fixes the smaller bound. An attachment of 10,000,000
    // bytes takes 13,333,336 base64 characters, far above 4 MiB but within 14 MiB.
    QCoro::Task<QByteArray> sending =
        send(mailboxPath(mailboxID, QStringLiteral("messages")), QByteArrayLiteral("GET"), token, std::nullopt,
             {QueryItem{QStringLiteral("messageID"), messageID}, QueryItem{QStringLiteral("attachmentID"), attachmentID}},
             maxAttachmentAnswerBytes);
    QByteArray body;
    try {
        body = co_await sending;
    } catch (const http::AnswerTooLargeError &) {
        // Nothing that large can hold an attachment within the limit.
        throw AdminServiceError(AdminServiceError::attachmentTooLargeSentence(), 0);
    }
    const AttachmentAnswer answer = decodeAnswer<AttachmentAnswer>(body);
    // The decoded answer holds its own text, so the raw body can be released before the bytes are
    // built.
    body.clear();
    co_return decodeAttachment(answer.size, answer.data);
}

QCoro::Task<void> AdminMailService::logout(QString token) const
{
    // An empty Body is still a body: it sends an empty JSON object with its content type, where
    // std::nullopt would send none.
    QCoro::Task<LogoutAnswer> asking =
        request<LogoutAnswer>(QStringLiteral("session/logout"), QByteArrayLiteral("POST"), token, Body{}, {});
    // A coroutine keeps its exception until it is awaited, so even a refused base address surfaces
    // inside this try.
    try {
        co_await asking;
    } catch (...) {
        // The session ends at the service on its own schedule; the caller goes on regardless.
    }
}

QByteArray AdminMailService::decodeAttachment(qint64 declaredSize, const QString &data)
{
    if (declaredSize > maxAttachmentBytes)
        throw AdminServiceError(AdminServiceError::attachmentTooLargeSentence(), 0);
    // Four base64 characters per three bytes: anything longer cannot stay within the limit.
    if (data.size() > (maxAttachmentBytes / 3 + 1) * 4)
        throw AdminServiceError(AdminServiceError::invalidAttachmentSentence(), 0);
    QByteArray text;
    // Leaves room for the padding, at most three characters.
    text.reserve(data.size() + 3);
    for (const QChar c : data) {
        // Checked before the narrowing below, which would otherwise turn U+0141 into a plain "A".
        if (c.unicode() > 0x7f)
            throw AdminServiceError(AdminServiceError::invalidAttachmentSentence(), 0);
        const char ascii = char(c.unicode());
        text += ascii == '-' ? '+' : ascii == '_' ? '/' : ascii;
    }
    // Six characters get two "=", eight get none thanks to the outer remainder. A length of 4n + 1
    // gets three, which the strict decoder refuses.
    text.append((4 - text.size() % 4) % 4, '=');
    // Without the abort flag Qt skips invalid characters and returns whatever remains.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The size is tested again because the length bound above works in whole groups: 13,333,336
    // characters can hold 10,000,002 bytes.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() > maxAttachmentBytes)
        throw AdminServiceError(AdminServiceError::invalidAttachmentSentence(), 0);
    return decoded.decoded;
}

} // namespace pelmar
