// libFuzzer target for the account service's answers: every operation runs through the
// client's real request core against a network that answers with the input, and must end
// in a value that holds the operation's promise or in one of the client's errors. Each
// operation sends exactly one request.
#include "platform/JsonCodec.h"
#include "services/account/AccountService.h"
#include "services/account/AccountServiceError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

using namespace pelmar;

namespace {

// A finished answer with the given status and body; nothing touches a socket.
class CannedReply final : public QNetworkReply
{
public:
    CannedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, int status,
                QByteArray body, QObject *parent)
        : QNetworkReply(parent)
        , m_body(std::move(body))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
        // For a reader that waits on the signal rather than asking first.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            emit finished();
        });
    }

    void abort() override { setError(OperationCanceledError, QStringLiteral("aborted")); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_body.size() - m_offset);
        if (count <= 0)
            return m_offset >= m_body.size() ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

class CannedNetwork final : public QNetworkAccessManager
{
public:
    int status = 200;
    QByteArray body;
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *) override
    {
        ++requests;
        return new CannedReply(operation, request, status, body, this);
    }
};

template <class T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
};
struct Nothing
{
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T> &outcome)
{
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.done = true;
}

QCoro::Task<void> capture(QCoro::Task<void> task, Outcome<Nothing> &outcome)
{
    try {
        co_await task;
        outcome.value = Nothing{};
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.done = true;
}

template <class T>
void waitUntilDone(const Outcome<T> &outcome)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!outcome.done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A canned answer is there at once: an operation still waiting has hung.
        if (elapsed.elapsed() > 10000)
            std::abort();
    }
}

// Runs one operation (`start` makes its task, which sends at once); its value when it
// succeeded. Any failure must be one of the program's errors, and a failed answer must
// come back with its status.
template <class Result, class Start>
std::optional<Result> run(CannedNetwork &network, Start start)
{
    network.requests = 0;
    Outcome<Result> outcome;
    auto capturing = capture(start(), outcome);
    waitUntilDone(outcome);
    // What the operation left posted runs now, as an event loop would run it after the
    // call: the replies' deferred deletes, and the wake-up that ends the call's stopped
    // deadline sleep, whose frame holds a timer descriptor and a notifier until it runs.
    // Left for the next input's short waits, they piled up with every input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (network.requests != 1)
        std::abort();
    if (!outcome.failure)
        return outcome.value;
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const AccountServiceError &error) {
        const bool answered = network.status >= 200 && network.status <= 299;
        if (answered ? error.httpStatus() != 0 : error.httpStatus() != network.status)
            std::abort();
    } catch (const Error &) {
        // The strict codec's refusal of a record.
        if (network.status < 200 || network.status > 299)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return std::nullopt;
}

// A record read from an answer is written and read back the same.
template <class T, class Same>
void roundTrips(const T &value, Same same)
{
    if (!same(json::decode<T>(json::encode(value)), value))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the status; an answer outside 2xx reaches the failure reader.
    static const int statuses[] = {200, 200, 200, 201, 204, 400, 401, 500};
    static CannedNetwork network;
    network.status = statuses[data[0] % std::size(statuses)];
    network.body = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const Configuration configuration({}, {{QStringLiteral("GoogleOAuthClientID"), QStringLiteral("client-id")}});
    const AccountService service(network, QUrl(QStringLiteral("https://account.pelmar.example/base")), std::nullopt,
                                 configuration);
    const PelmarCredentials signIn{QStringLiteral("me@example.com"), QStringLiteral("secret"), std::nullopt};
    const PelmarCredentials session{QStringLiteral("me@example.com"), QString(), QStringLiteral("token")};

    for (const PelmarCredentials &credentials : {signIn, session}) {
        const auto grant = run<AccountSessionGrant>(network, [&] { return service.exchangeSession(credentials); });
        if (grant) {
            if (grant->sessionToken && grant->sessionToken->isEmpty())
                std::abort();
        }
    }

    OAuthToken google;
    google.accessToken = QStringLiteral("access");
    google.refreshToken = QStringLiteral("refresh");
    run<Nothing>(network,
                 [&] { return service.connectHostedGoogle(session, QStringLiteral("me@gmail.com"), google); });

    AdminInvitationRequest invitation;
    invitation.requestID = QStringLiteral("r1");
    invitation.adminEmail = QStringLiteral("admin@example.com");
    invitation.permissions = {{QStringLiteral("m1"), AdminMailboxAccess::readOnly}};
    const auto receipt = run<AdminInvitationReceipt>(network, [&] { return service.inviteAdmin(session, invitation); });
    if (receipt) {
        if (receipt->status != QLatin1String("accepted_by_email_provider") || receipt->invitationID.isEmpty())
            std::abort();
    }

    run<Nothing>(network, [&] { return service.revokeAdminInvitation(session, QStringLiteral("i1")); });
    run<Nothing>(network, [&] { return service.changeAdmin(session, QStringLiteral("a1"), invitation.permissions); });
    run<Nothing>(network, [&] { return service.changeAdmin(session, QStringLiteral("a1"), std::nullopt); });

    const auto memberships = run<AdminMembershipList>(network, [&] { return service.adminMemberships(session); });
    if (memberships) {
        roundTrips(*memberships, [](const AdminMembershipList &a, const AdminMembershipList &b) {
            return a.memberships == b.memberships && a.permissions == b.permissions;
        });
    }
    if (const auto setup = run<AdminSetupStatus>(network, [&] { return service.adminSetup(session); })) {
        roundTrips(*setup, [](const AdminSetupStatus &a, const AdminSetupStatus &b) {
            return a.ready == b.ready && a.securityReady == b.securityReady && a.message == b.message
                && a.mailboxes == b.mailboxes && a.invitations == b.invitations;
        });
    }

    run<QString>(network, [&] {
        return service.submitSupportRequest(signIn, QStringLiteral("bug"), QStringLiteral("Subject"),
                                            QStringLiteral("Text"));
    });
    if (const auto link = run<QUrl>(network, [&] { return service.referralURL(session); })) {
        if (!link->isValid() || link->scheme() != QLatin1String("https") || link->host().isEmpty()
            || !link->userInfo().isEmpty())
            std::abort();
    }
    return 0;
}
