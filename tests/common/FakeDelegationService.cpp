// The fake delegation service: its routes, sessions, paging, level checks and scripted
// faults, answering in the service's JSON shapes.
#include "common/FakeDelegationService.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace pelmar::test {

namespace {

FakeHttpResponse jsonAnswer(int status, const QJsonObject &object)
{
    return FakeHttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Every refusal that route() builds comes through here, so they all share one shape: a status and
// a body with a single "message".
FakeHttpResponse refusal(int status, const QString &message)
{
    return jsonAnswer(status, QJsonObject{{QStringLiteral("message"), message}});
}

// Mailboxes are listed whatever their level, "none" included; it is route() that refuses to serve
// those.
QJsonObject workspaceJson(const FakeDelegationService::Workspace &workspace)
{
    QJsonArray mailboxes;
    for (const auto &mailbox : workspace.mailboxes)
        mailboxes.append(QJsonObject{{QStringLiteral("id"), mailbox.id},
                                     {QStringLiteral("email"), mailbox.email},
                                     {QStringLiteral("level"), mailbox.level}});
    return QJsonObject{{QStringLiteral("membershipID"), workspace.membershipID},
                       {QStringLiteral("ownerID"), workspace.ownerID},
                       {QStringLiteral("ownerName"), workspace.ownerName},
                       {QStringLiteral("mailboxes"), mailboxes}};
}

// Levels build on each other: "manageMail" allows all six actions, "readAndReply" only the first
// three, and the other levels none. An unknown or absent action falls through to false, so even
// "manageMail" gets a 403 for it.
bool levelAllows(const QString &level, const QString &action)
{
    if (action == QLatin1String("reply") || action == QLatin1String("compose") || action == QLatin1String("forward"))
        return level == QLatin1String("readAndReply") || level == QLatin1String("manageMail");
    if (action == QLatin1String("markRead") || action == QLatin1String("archive") || action == QLatin1String("trash"))
        return level == QLatin1String("manageMail");
    return false;
}

} // namespace

FakeDelegationService::FakeDelegationService()
{
    // The lambda captures this, so the fake has to stay at its address for as long as m_server can
    // call it.
    m_server.setHandler([this](const RecordedRequest &request) { return handle(request); });
}

QUrl FakeDelegationService::baseUrl() const { return QUrl(m_server.baseUrl()); }

QSslConfiguration FakeDelegationService::tls() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default CA list instead of adding to it, so a public certificate would not
    // be accepted with this configuration.
    configuration.setCaCertificates(m_server.caCertificates());
    return configuration;
}

void FakeDelegationService::addUser(const QString &email, const QString &password, const QStringList &membershipIDs)
{
    // Both tables are keyed by the exact e-mail text, and adding the same address again replaces
    // its password and its memberships. The ids are not checked here, so users may be added before
    // their workspaces.
    m_passwords.insert(email, password);
    m_memberships.insert(email, membershipIDs);
}

void FakeDelegationService::addWorkspace(const Workspace &workspace)
{
    // Sessions store only the membership id, so replacing a workspace also changes what sessions
    // already open will see.
    m_workspaces.insert(workspace.membershipID, workspace);
}

void FakeDelegationService::addMessages(const QString &mailboxID, const QString &folder, const QList<QJsonObject> &messages)
{
    // A second call for the same mailbox and folder adds to the end. The newline keeps the two
    // parts of the key apart, so "ab" with "c" cannot collide with "a" with "bc".
    m_folders[mailboxID + QLatin1Char('\n') + folder].append(messages);
}

void FakeDelegationService::addAttachment(const QString &messageID, const QString &attachmentID, const QByteArray &bytes)
{
    m_attachments.insert(messageID + QLatin1Char('\n') + attachmentID, bytes);
}

void FakeDelegationService::withdrawMailbox(const QString &membershipID, const QString &mailboxID)
{
    // The stored workspace is edited in place and looked up again for each request, so an open
    // session loses the mailbox from its next request on.
    auto &mailboxes = m_workspaces[membershipID].mailboxes;
    mailboxes.removeIf([&](const Mailbox &mailbox) { return mailbox.id == mailboxID; });
}

// This only marks the token. Its m_sessions entry stays, so openSessions() still lists it and a
// logout with it still succeeds and is counted; sessionWorkspace() is what turns it away
// elsewhere.
void FakeDelegationService::revoke(const QString &token) { m_revoked.insert(token); }

QString FakeDelegationService::pageToken(int offset)
{
    // route() compares these texts instead of parsing them, so a client must return the token
    // unchanged. Offset 2 gives "pg+2/tok==".
    return QStringLiteral("pg+%1/tok==").arg(offset);
}

QJsonObject FakeDelegationService::message(const QString &id, const QString &subject, const QList<QJsonObject> &attachments)
{
    QJsonArray list;
    for (const QJsonObject &attachment : attachments)
        list.append(attachment);
    // The thread id is derived from the message id, so messages with different ids land in
    // different threads: "m1" is in "thread-m1".
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("threadID"), QStringLiteral("thread-") + id},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("from"), QStringLiteral("Customer <customer@example.net>")},
                       {QStringLiteral("to"), QStringLiteral("owner@example.com")},
                       {QStringLiteral("receivedAt"), QStringLiteral("2026-12-01T09:30:00Z")},
                       {QStringLiteral("snippet"), subject.left(20)},
                       {QStringLiteral("text"), QStringLiteral("Body of ") + subject},
                       {QStringLiteral("unread"), true},
                       {QStringLiteral("attachments"), list}};
}

QJsonObject FakeDelegationService::attachment(const QString &id, const QString &name, qint64 size)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("size"), size}};
}

int FakeDelegationService::totalLogouts() const
{
    int total = 0;
    for (int count : m_logouts)
        total += count;
    return total;
}

QSet<QString> FakeDelegationService::openSessions() const
{
    QSet<QString> tokens;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        tokens.insert(it.key());
    return tokens;
}

std::optional<QString> FakeDelegationService::bearer(const RecordedRequest &request) const
{
    const QByteArray header = request.header(QByteArrayLiteral("Authorization"));
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(header.mid(7));
}

std::optional<FakeDelegationService::Workspace> FakeDelegationService::sessionWorkspace(const QString &token) const
{
    // Revocation is checked as well as existence because revoke() leaves the session entry in
    // place. A live session whose workspace was not added yields an empty workspace, not nullopt.
    if (m_revoked.contains(token) || !m_sessions.contains(token))
        return std::nullopt;
    return m_workspaces.value(m_sessions.value(token));
}

std::optional<FakeDelegationService::Mailbox> FakeDelegationService::findMailbox(const Workspace &workspace, const QString &id)
{
    for (const Mailbox &mailbox : workspace.mailboxes) {
        if (mailbox.id == id)
            return mailbox;
    }
    return std::nullopt;
}

FakeHttpResponse FakeDelegationService::handle(const RecordedRequest &request)
{
    // route() overwrites this once it recognises the request; one refused before that, for its
    // path or a cache header, keeps login.
    Call call = Call::login;
    // Routing runs first even when a scripted answer follows, so its effects stand: an action
    // answered by answerNext() with 500 is still recorded as performed.
    FakeHttpResponse response = route(request, call);
    if (auto scripted = m_scripted.find(int(call)); scripted != m_scripted.end()) {
        response = *scripted;
        m_scripted.erase(scripted);
    }
    // remove() reports whether the kind was present, which makes the hold last for one request. It
    // comes after the scripted answer so that both can apply to the same request, whereas
    // m_dropping stays set until it is switched off.
    if (m_holdNext.remove(int(call)))
        response.hold = true;
    if (m_dropping.contains(int(call)))
        response.dropConnection = true;
    return response;
}

FakeHttpResponse FakeDelegationService::route(const RecordedRequest &request, Call &call)
{
    const QByteArray prefix = "/api/delegation/";
    // As strict as the service: a client sets no cache header of its own.
    if (request.hasHeader("Cache-Control") || request.hasHeader("Pragma"))
        return refusal(400, QStringLiteral("Cache headers are not accepted."));
    if (!request.rawPath.startsWith(prefix))
        return refusal(404, QStringLiteral("Not found."));
    // The raw path is split before any decoding, so an encoded slash inside a mailbox id does not
    // create an extra segment.
    const QList<QByteArray> segments = request.rawPath.mid(prefix.size()).split('/');
    // An empty or malformed body becomes an empty object, and its fields then read as empty
    // strings.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();

    if (segments == QList<QByteArray>{"session", "login"} && request.method == "POST") {
        call = Call::login;
        const QString email = body.value(QStringLiteral("email")).toString();
        // The contains() check matters because value() returns an empty string for an unknown
        // user, which would equal an absent password.
        if (!m_passwords.contains(email) || m_passwords.value(email) != body.value(QStringLiteral("password")).toString())
            return refusal(401, QStringLiteral("The email or password is incorrect."));
        const QStringList memberships = m_memberships.value(email);
        // Login takes two steps: without a membershipID the answer lists the choices and opens no
        // session; the same credentials with one of those ids then get a token.
        if (!body.contains(QStringLiteral("membershipID"))) {
            QJsonArray choices;
            for (const QString &id : memberships)
                choices.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("ownerName"), m_workspaces.value(id).ownerName}});
            return jsonAnswer(200, QJsonObject{{QStringLiteral("workspaces"), choices}});
        }
        const QString membershipID = body.value(QStringLiteral("membershipID")).toString();
        if (!memberships.contains(membershipID))
            return refusal(403, QStringLiteral("This workspace is not shared with you."));
        const QString token = QStringLiteral("admin-session-%1").arg(m_nextToken++);
        m_sessions.insert(token, membershipID);
        m_issued.append(token);
        // The expiry is a phrase, not a timestamp, and nothing here ends a session by time.
        return jsonAnswer(200, QJsonObject{{QStringLiteral("token"), token},
                                           {QStringLiteral("membershipID"), membershipID},
                                           {QStringLiteral("expiresAt"), QStringLiteral("in an hour")}});
    }

    if (segments == QList<QByteArray>{"session", "logout"} && request.method == "POST") {
        call = Call::logout;
        const std::optional<QString> token = bearer(request);
        // The entry is removed on success, so a second logout with the same token gets 401 and is
        // not counted.
        if (!token || !m_sessions.contains(*token))
            return refusal(401, QStringLiteral("No session."));
        m_logouts[*token] += 1;
        m_sessions.remove(*token);
        return jsonAnswer(200, QJsonObject{{QStringLiteral("signedOut"), true}});
    }

    if (segments == QList<QByteArray>{"session", "forgot-password"} && request.method == "POST") {
        call = Call::forgotPassword;
        // The address is recorded and answered alike whether or not such a user exists.
        m_resetRequests.append(body.value(QStringLiteral("email")).toString());
        return jsonAnswer(200, QJsonObject{{QStringLiteral("message"), resetAnswer()}});
    }

    // These kinds are only classified here because they share the session check below. An unknown
    // route therefore gets 404 even without a token.
    if (segments == QList<QByteArray>{"session", "workspace"} && request.method == "GET")
        call = Call::workspace;
    else if (segments.size() == 3 && segments[0] == "mailboxes" && segments[2] == "messages" && request.method == "GET")
        call = request.queryValue(QStringLiteral("attachmentID")) ? Call::attachment : Call::listing;
    else if (segments.size() == 3 && segments[0] == "mailboxes" && segments[2] == "actions" && request.method == "POST")
        call = Call::action;
    else
        return refusal(404, QStringLiteral("Not found."));

    const std::optional<QString> token = bearer(request);
    const std::optional<Workspace> workspace = token ? sessionWorkspace(*token) : std::nullopt;
    if (!workspace)
        return refusal(401, QStringLiteral("Your admin session has ended."));
    if (call == Call::workspace)
        return jsonAnswer(200, workspaceJson(*workspace));

    const QString mailboxID = QUrl::fromPercentEncoding(segments[1]);
    const std::optional<Mailbox> mailbox = findMailbox(*workspace, mailboxID);
    if (!mailbox || mailbox->level == QLatin1String("none"))
        return refusal(403, QStringLiteral("This mailbox is not shared with you."));

    if (call == Call::listing) {
        // An unknown folder reads as an empty list, so it is answered with an empty page and not
        // an error.
        const QList<QJsonObject> all =
            m_folders.value(mailboxID + QLatin1Char('\n') + request.queryValue(QStringLiteral("folder")).value_or(QString()));
        int offset = 0;
        if (const std::optional<QString> token = request.queryValue(QStringLiteral("pageToken"))) {
            bool known = false;
            // Every offset up to and including the size is tried, so a token for the very end is
            // valid and gives an empty page.
            for (int candidate = 0; candidate <= all.size() && !known; ++candidate) {
                if (pageToken(candidate) == *token) {
                    offset = candidate;
                    known = true;
                }
            }
            if (!known)
                return refusal(400, QStringLiteral("Unknown page token."));
        }
        QJsonArray page;
        for (int i = offset; i < all.size() && i < offset + m_pageSize; ++i)
            page.append(all[i]);
        QJsonObject answer{{QStringLiteral("messages"), page}};
        // With five messages and a page size of 2, offsets 0 and 2 announce a next page and offset
        // 4 does not, since 6 is past the end. Four messages end at offset 2, so no empty last
        // page is offered.
        if (offset + m_pageSize < all.size())
            answer.insert(QStringLiteral("nextPageToken"), pageToken(offset + m_pageSize));
        return jsonAnswer(200, answer);
    }

    if (call == Call::attachment) {
        const QString key = request.queryValue(QStringLiteral("messageID")).value_or(QString()) + QLatin1Char('\n')
                            + request.queryValue(QStringLiteral("attachmentID")).value_or(QString());
        // Testing for the key lets an attachment of zero bytes be served instead of being taken
        // for a missing one.
        if (!m_attachments.contains(key))
            return refusal(404, QStringLiteral("Attachment not found."));
        const QByteArray bytes = m_attachments.value(key);
        // The size sent with this counts raw bytes, not encoded characters: 4 bytes become 6
        // characters and are reported as 4.
        const QByteArray data = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return jsonAnswer(200, QJsonObject{{QStringLiteral("data"), QString::fromLatin1(data)},
                                           {QStringLiteral("size"), qint64(bytes.size())}});
    }

    const QString action = body.value(QStringLiteral("action")).toString();
    // The level is checked before the request id is noted, so a refused action does not use up its
    // id.
    if (!levelAllows(mailbox->level, action))
        return refusal(403, QStringLiteral("Your access level does not allow this action."));
    const QString requestID = body.value(QStringLiteral("requestID")).toString();
    // A repeated id gets the same success answer but is not performed again, even if its body
    // differs from the first.
    if (!m_seenRequestIDs.contains(requestID)) {
        m_seenRequestIDs.insert(requestID, body);
        m_performed.append(PerformedAction{mailboxID, body});
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("completed"), true}});
}

} // namespace pelmar::test
