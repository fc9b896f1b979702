// The owner's side of delegation for view tests: the TLS fake account service with a
// scripted delegation state (set-up states, hosted mailboxes, receipts, replayed request
// ids, memberships, referrals, held answers), a real account store signed in to it, and the
// real Google sign-in driven by a fake browser against a local token endpoint.
#pragma once

#include "common/FakeAccountService.h"
#include "common/FakeHttpServer.h"
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "platform/InMemorySecretStore.h"
#include "services/signin/GoogleOAuthService.h"
#include "services/signin/OAuthFakeBrowser.h"
#include "stores/account/AccountStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSignalSpy>

#include <chrono>
#include <functional>

namespace pelmar::test {

// One admin as the membership answers report it. The status is "active" or "revoked", and a
// revoked one keeps its entry but has no permissions. Level strings are passed through without
// being checked.
struct ScriptedMembership
{
    QString id;
    QString email;
    QString status;
    QList<std::pair<QString, QString>> permissions; // mailbox id, level
};

// Scripted state behind the owner's delegation requests. Tests change the public fields between
// requests, and the handlers read and update the same fields, so a change made through the app
// shows up in the next answer.
class FakeOwnerDelegation
{
public:
    // The hook keeps a pointer to this object, so it must stay in place for as long as the service
    // can receive requests; a copy would not be the one answering.
    explicit FakeOwnerDelegation(FakeAccountService &fake) : m_fake(fake)
    {
        fake.owner = [this](const RecordedRequest &request, bool signedIn) { return answer(request, signedIn); };
    }

    // The set-up state the next status answers report.
    std::optional<bool> securityReady = true;
    bool ready = true;
    QString message = QStringLiteral("Admin service ready.");
    QList<std::pair<QString, QString>> hosted; // id, email
    QList<AdminInvitationStatus> invitations;
    QList<ScriptedMembership> memberships;
    // Answers queued for the next set-up requests, before the state above.
    QList<QJsonObject> setupScript;
    // Invitations answered as not delivered before delivery is confirmed.
    int undeliveredInvitations = 0;
    // Membership changes answered without confirmation.
    bool confirmChanges = true;
    QString referralLink = QStringLiteral("https://pelmar.example/r/owner-7f3a");
    // Paths whose next answers wait for server.releaseHeld().
    QSet<QString> held;
    // Undelivered attempts and repeats are included, so a test can compare the id of a retry with
    // that of the first attempt.
    QStringList requestIDs; // every invitation's requestID, in arrival order

    QJsonObject setupJson() const
    {
        // An unset securityReady leaves the key out altogether, which lets a test tell a missing
        // value from a false one.
        QJsonObject object{{"ready", ready}, {"message", message}};
        if (securityReady)
            object.insert("securityReady", *securityReady);
        QJsonArray boxes;
        for (const auto &[id, email] : hosted)
            boxes.append(QJsonObject{{"id", id}, {"email", email}});
        object.insert("mailboxes", boxes);
        QJsonArray list;
        for (const AdminInvitationStatus &invitation : invitations)
            list.append(invitation.toJson());
        object.insert("invitations", list);
        return object;
    }

    // The admin accepts the invitation: an active membership with the invitation's grants.
    void acceptInvitation(const QString &email)
    {
        // Every invitation to this address is marked, but a single membership is added. An address
        // that was never invited still gets one, with no permissions, and calling this twice adds
        // two.
        for (AdminInvitationStatus &invitation : invitations) {
            if (invitation.email == email)
                invitation.status = QStringLiteral("accepted");
        }
        ScriptedMembership member{QStringLiteral("membership-%1").arg(memberships.size() + 1), email,
                                  QStringLiteral("active"), m_grants.value(email)};
        memberships.append(member);
    }

    QList<RecordedRequest> requests(const QString &path, const QByteArray &method = {}) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : m_fake.server.requests()) {
            // The path must match exactly; an empty method matches all of them.
            if (request.path == path && (method.isEmpty() || request.method == method))
                found.append(request);
        }
        return found;
    }
    // A body that is not a JSON object parses to an empty one, so its fields read as empty strings
    // instead of failing.
    static QJsonObject body(const RecordedRequest &request) { return QJsonDocument::fromJson(request.body).object(); }

private:
    static FakeHttpResponse json(int status, const QJsonObject &object)
    {
        return FakeHttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    std::optional<FakeHttpResponse> answer(const RecordedRequest &request, bool signedIn)
    {
        // Nothing is returned for paths outside delegation and referrals, which tells the account
        // service that this hook does not handle them.
        if (!request.path.startsWith(QLatin1String("/api/delegation/owner/")) && request.path != QLatin1String("/api/referrals"))
            return std::nullopt;
        // The answer is worked out before it is held, so its effects on the state are already in
        // place while the client is still waiting. A listed path stays held for every method until
        // the test takes it out of the set.
        std::optional<FakeHttpResponse> response = answerSignedIn(request, signedIn);
        if (response && held.contains(request.path))
            response->hold = true;
        return response;
    }

    std::optional<FakeHttpResponse> answerSignedIn(const RecordedRequest &request, bool signedIn)
    {
        if (!signedIn)
            return json(401, {{"message", "Sign in to continue."}});
        const QJsonObject in = body(request);
        const QString path = request.path;
        if (path == QLatin1String("/api/referrals"))
            return json(200, {{"url", referralLink}});
        if (path == QLatin1String("/api/delegation/owner/setup")) {
            // Scripted answers are used up one per request and leave the state alone. With two
            // queued, the third request is the first to report the real state.
            if (!setupScript.isEmpty())
                return json(200, setupScript.takeFirst());
            return json(200, setupJson());
        }
        if (path == QLatin1String("/api/delegation/owner/mailboxes")) {
            const QString email = in.value("email").toString();
            // The first mailbox becomes hosted-1 if the list was empty. Addresses are not
            // compared, so connecting the same one twice lists it twice.
            hosted.append({QStringLiteral("hosted-%1").arg(hosted.size() + 1), email});
            return json(200, {{"connected", true}});
        }
        if (path == QLatin1String("/api/delegation/owner/invitations") && request.method == "POST") {
            const QString requestID = in.value("requestID").toString();
            requestIDs.append(requestID);
            // The request id is not remembered here. With the counter at 1, the first attempt is
            // unconfirmed, a retry with the same id creates the invitation, and a third attempt
            // gets that same invitation back.
            if (undeliveredInvitations > 0) {
                --undeliveredInvitations;
                return json(200, {{"invitationID", ""}, {"status", "unconfirmed"}, {"recipient", ""}, {"expiresAt", ""}});
            }
            const QString email = in.value("adminEmail").toString();
            // A replayed request id is the same invitation: answered again, not added twice.
            if (!m_invitationByRequest.contains(requestID)) {
                const QString id = QStringLiteral("invitation-%1").arg(invitations.size() + 1);
                m_invitationByRequest.insert(requestID, id);
                invitations.append(AdminInvitationStatus{id, email, QStringLiteral("2027-01-01T00:00:00Z"),
                                                         QStringLiteral("accepted_by_email_provider")});
                QList<std::pair<QString, QString>> grants;
                for (const QJsonValue &grant : in.value("permissions").toArray())
                    grants.append({grant.toObject().value("mailboxID").toString(), grant.toObject().value("level").toString()});
                // Grants are kept by address, so a newer invitation to the same person replaces
                // the older grants and decides what acceptInvitation() hands out.
                m_grants.insert(email, grants);
            }
            return json(200, {{"invitationID", m_invitationByRequest.value(requestID)},
                              {"status", "accepted_by_email_provider"},
                              {"recipient", email},
                              {"expiresAt", "2027-01-01T00:00:00Z"}});
        }
        if (path == QLatin1String("/api/delegation/owner/invitations") && request.method == "DELETE") {
            // The entry stays in the list with its new status. An unknown id changes nothing and
            // gets the same answer.
            for (AdminInvitationStatus &invitation : invitations) {
                if (invitation.id == in.value("invitationID").toString())
                    invitation.status = QStringLiteral("revoked");
            }
            return json(200, {{"revoked", true}});
        }
        if (path == QLatin1String("/api/delegation/owner/memberships")) {
            if (request.method == "GET") {
                QJsonArray members;
                QJsonArray permissions;
                // Members and permissions go out as two flat lists joined by membership_id: two
                // admins with two grants and one grant give two members and three permissions.
                for (const ScriptedMembership &member : memberships) {
                    members.append(QJsonObject{{"id", member.id}, {"email", member.email}, {"status", member.status}});
                    for (const auto &[mailbox, level] : member.permissions)
                        permissions.append(
                            QJsonObject{{"membership_id", member.id}, {"mailbox_id", mailbox}, {"access_level", level}});
                }
                return json(200, {{"memberships", members}, {"permissions", permissions}});
            }
            // Answered before anything is changed, so the client gets a success status without
            // confirmation and the memberships stay as they were.
            if (!confirmChanges)
                return json(200, QJsonObject{});
            const QString id = in.value("membershipID").toString();
            for (ScriptedMembership &member : memberships) {
                if (member.id != id)
                    continue;
                if (request.method == "PATCH") {
                    // The sent permissions replace the whole set, so a mailbox left out of the
                    // request loses its access.
                    member.permissions.clear();
                    for (const QJsonValue &grant : in.value("permissions").toArray())
                        member.permissions.append(
                            {grant.toObject().value("mailboxID").toString(), grant.toObject().value("level").toString()});
                    return json(200, {{"updated", true}});
                }
                // Any method other than GET and PATCH ends up here and revokes.
                member.status = QStringLiteral("revoked");
                member.permissions.clear();
                return json(200, {{"revoked", true}});
            }
            return json(404, {{"message", "No such admin."}});
        }
        // A delegation path or method not covered above is left to the account service, just like
        // a foreign path.
        return std::nullopt;
    }

    FakeAccountService &m_fake;
    QHash<QString, QString> m_invitationByRequest;
    QHash<QString, QList<std::pair<QString, QString>>> m_grants;
};

// An account store over the fake service, with the real Google sign-in (fake browser and
// token endpoint) and a scripted Gmail profile: `browserAccount` is whom the user picks.
class DelegationHarness
{
public:
    // The store is given pointers to members, and its callbacks capture this, so the harness must
    // not be copied or moved after construction.
    DelegationHarness()
    {
        // Every request to this server gets the same tokens, whatever its path or contents.
        tokenServer.setHandler([](const RecordedRequest &) {
            return FakeHttpResponse::json(
                200, R"({"access_token":"ya29.hosted","expires_in":3599,"refresh_token":"1//hosted-refresh","token_type":"Bearer"})");
        });
        fake.addUser(QStringLiteral("owner@example.com"), QStringLiteral("secret"));
        AccountStoreServices services;
        services.network = &network;
        services.secrets = &secrets;
        services.baseUrl = fake.baseUrl();
        services.tls = fake.tls();
        services.configuration = configuration();
        services.googleSignIn = [this](QString hint, StopToken stop) { return googleSignIn(hint, stop); };
        // The address is read when the profile is asked for, so a test can change browserAccount
        // between sign-ins to act as a different user.
        services.googleProfileAddress = [this](OAuthToken, StopToken) -> QCoro::Task<QString> { co_return browserAccount; };
        // The link is recorded and reported as opened, and no real browser starts.
        services.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        store = std::make_unique<AccountStore>(std::move(services));
    }

    static Configuration configuration()
    {
        return Configuration({{QStringLiteral("GOOGLE_OAUTH_CLIENT_ID"), QStringLiteral("client-1.apps.example")}}, {});
    }

    void signInOwner()
    {
        // The store is bootstrapped before it signs in. The credentials are those of the user
        // added in the constructor.
        pelmar::test::waitFor(store->bootstrap());
        pelmar::test::waitFor(store->signIn(QStringLiteral("owner@example.com"), QStringLiteral("secret")));
    }

    // Meaningful only once a sign-in has given the browser its redirect address; a URL without a
    // port yields -1, which turns into 65535 here.
    quint16 listenerPort() const { return quint16(browser.redirectURL().port()); }

    QCoro::Task<OAuthToken> googleSignIn(QString hint, StopToken stop)
    {
        // The service is a local of this coroutine and lives in its frame, so it lasts until the
        // awaited sign-in has finished.
        GoogleOAuthService google(network, browser.opener(), clock, configuration(),
                                  {tokenServer.url(QStringLiteral("/auth")), tokenServer.url(QStringLiteral("/token"))});
        QCoro::Task<OAuthToken> signing = google.signIn(hint, std::move(stop));
        OAuthToken token = co_await signing;
        co_return token;
    }

    QNetworkAccessManager network;
    FakeAccountService fake;
    FakeOwnerDelegation delegation{fake};
    InMemorySecretStore secrets;
    FakeHttpServer tokenServer;
    OAuthFakeBrowser browser;
    FakeClock clock{Date::fromSecondsSinceReferenceDate(7.0e8)};
    QString browserAccount = QStringLiteral("owner@gmail.com");
    QList<QUrl> opened;
    // Declared last so that it is destroyed first, while the network, the secrets and the fake
    // service it points to still exist. The delegation above likewise follows the service it is
    // built on.
    std::unique_ptr<AccountStore> store;
};

// Waits, on `sender`'s signal, until `done` holds; false after `timeout`.
template <typename Sender, typename Signal>
bool waitUntil(Sender *sender, Signal signal, const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    // Fixed once from the real clock, so frequent signals cannot stretch the wait and a fake clock
    // has no influence on it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QSignalSpy spy(sender, signal);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The result is ignored because the condition decides. After a timeout it is tested once
        // more, so a change that came without a signal is still noticed.
        spy.wait(int(left.count()));
    }
    return true;
}

inline MailAccount googleAccount(const QString &id, const QString &email)
{
    MailAccount account;
    account.id = id;
    account.email = email;
    account.displayName = email;
    account.provider = MailProvider::google;
    return account;
}

} // namespace pelmar::test
