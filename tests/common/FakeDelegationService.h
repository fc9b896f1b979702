// A fake of the maker's delegation service over TLS for client and store tests: users,
// workspaces, mailboxes with levels, paged folders, attachments, actions with level checks
// and request de-duplication, sessions that can be revoked, held and dropped answers; like
// the service, it refuses requests that carry cache headers.
#pragma once

#include "common/FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace pelmar::test {

class FakeDelegationService
{
public:
    struct Mailbox
    {
        QString id;
        QString email;
        QString level; // "none", "readOnly", "readAndReply", "manageMail"
    };
    struct Workspace
    {
        QString membershipID;
        QString ownerID;
        QString ownerName;
        QList<Mailbox> mailboxes;
    };
    struct PerformedAction
    {
        QString mailboxID;
        QJsonObject body;
    };
    // What kind of request a scripted fault applies to.
    enum class Call { login, workspace, logout, listing, attachment, action, forgotPassword };

    FakeDelegationService();

    FakeHttpServer &server() { return m_server; }
    // "https://127.0.0.1:PORT"
    QUrl baseUrl() const;
    // Trusts the fake's CA.
    QSslConfiguration tls() const;

    void addUser(const QString &email, const QString &password, const QStringList &membershipIDs);
    void addWorkspace(const Workspace &workspace);
    // Messages of one mailbox and folder, served `pageSize` at a time; the next-page
    // tokens hold "+" and "/" as base64 tokens do.
    void addMessages(const QString &mailboxID, const QString &folder, const QList<QJsonObject> &messages);
    void setPageSize(int size) { m_pageSize = size; }
    // Served as unpadded base64url.
    void addAttachment(const QString &messageID, const QString &attachmentID, const QByteArray &bytes);
    // The owner takes a mailbox back from a membership.
    void withdrawMailbox(const QString &membershipID, const QString &mailboxID);
    // Every later request with that token gets 401.
    void revoke(const QString &token);

    // The next request of that kind is held until server().releaseHeld().
    void holdNext(Call call) { m_holdNext.insert(int(call)); }
    // While on, requests of that kind are handled but their connections are dropped
    // without an answer. (The network layer tries a request again by itself when its
    // connection closes before any answer, so one dropped connection is not enough.)
    void setDropping(Call call, bool dropping)
    {
        if (dropping)
            m_dropping.insert(int(call));
        else
            m_dropping.remove(int(call));
    }
    // The next request of that kind gets this answer instead.
    void answerNext(Call call, FakeHttpResponse response) { m_scripted.insert(int(call), std::move(response)); }

    static QString pageToken(int offset);
    static QJsonObject message(const QString &id, const QString &subject, const QList<QJsonObject> &attachments = {});
    static QJsonObject attachment(const QString &id, const QString &name, qint64 size);

    // Observations.
    int logoutCount(const QString &token) const { return m_logouts.value(token); }
    int totalLogouts() const;
    QSet<QString> openSessions() const;
    QStringList issuedTokens() const { return m_issued; }
    QList<PerformedAction> performedActions() const { return m_performed; }
    // The e-mail texts of the forgotten-password requests, as sent.
    QStringList resetRequests() const { return m_resetRequests; }
    static QString resetAnswer() { return QStringLiteral("If this address belongs to an admin, a reset link is on its way."); }

private:
    FakeHttpResponse handle(const RecordedRequest &request);
    FakeHttpResponse route(const RecordedRequest &request, Call &call);
    std::optional<QString> bearer(const RecordedRequest &request) const;
    std::optional<Workspace> sessionWorkspace(const QString &token) const;
    static std::optional<Mailbox> findMailbox(const Workspace &workspace, const QString &id);

    FakeHttpServer m_server{FakeHttpServer::Transport::tls};
    QHash<QString, QString> m_passwords;
    QHash<QString, QStringList> m_memberships;
    QMap<QString, Workspace> m_workspaces;
    QHash<QString, QList<QJsonObject>> m_folders; // mailbox id + "\n" + folder
    QHash<QString, QByteArray> m_attachments;     // message id + "\n" + attachment id
    QHash<QString, QString> m_sessions;           // token -> membership id
    QSet<QString> m_revoked;
    QStringList m_issued;
    QHash<QString, int> m_logouts;
    QHash<QString, QJsonObject> m_seenRequestIDs;
    QList<PerformedAction> m_performed;
    QStringList m_resetRequests;
    QSet<int> m_holdNext;
    QSet<int> m_dropping;
    QHash<int, FakeHttpResponse> m_scripted;
    int m_pageSize = 2;
    int m_nextToken = 1;
};

} // namespace pelmar::test
