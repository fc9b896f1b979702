// The Microsoft 365 provider wired as the program wires it (token store over a secret
// store, the real Microsoft sign-in for refreshes) against the fake Graph server, on a
// clock that jumps over retry waits and notes when each request arrived.
#pragma once

#include "services/keychain/KeychainTokenStore.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "services/signin/MicrosoftOAuthService.h"
#include "services/graph/MicrosoftGraphService.h"
#include "platform/InMemorySecretStore.h"

#include "FakeGraphServer.h"
#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace pelmar::test {

inline const QString graphAccount = QStringLiteral("microsoft:person@contoso.example");

// What an operation failed with.
struct Failure
{
    QString message;
    std::optional<MicrosoftOAuthError::Kind> kind; // set for MicrosoftOAuthError
    bool cancelled = false;
};

class GraphServiceTest : public ::testing::Test
{
protected:
    GraphServiceTest()
    {
        QObject::connect(&server.http(), &FakeHttpServer::requestReceived, &server.http(),
                         [this](const RecordedRequest &) { arrivals.append(clock.uptime()); });
    }

    // Stores a token for the account that expires `seconds` from now and that Graph accepts.
    OAuthToken storeToken(const QString &accessToken, double seconds, const QString &account = graphAccount)
    {
        const OAuthToken token{accessToken, QStringLiteral("refresh-token"), clock.now().addingSeconds(seconds),
                               QStringLiteral("Mail.ReadWrite")};
        test::waitFor(tokens.save(token, account));
        server.acceptAccessToken(accessToken);
        return token;
    }
    QString storedAccessToken(const QString &account = graphAccount)
    {
        const std::optional<OAuthToken> token = test::waitFor(tokens.load(account));
        return token ? token->accessToken : QStringLiteral("<none>");
    }

    template <class T>
    Failure failureOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const MicrosoftOAuthError &error) {
            return Failure{error.message(), error.kind()};
        } catch (const CancelledError &error) {
            return Failure{error.message(), std::nullopt, true};
        } catch (const Error &error) {
            return Failure{error.message(), std::nullopt};
        }
        ADD_FAILURE() << "the operation did not fail";
        return Failure{QStringLiteral("<no failure>"), std::nullopt};
    }

    // Seconds of virtual time between consecutive request arrivals.
    QList<double> gapsBetweenArrivals() const
    {
        QList<double> gaps;
        for (qsizetype i = 1; i < arrivals.size(); ++i)
            gaps.append(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
        return gaps;
    }

    VirtualTimeClock clock;
    FakeGraphServer server;
    QNetworkAccessManager network;
    InMemorySecretStore secrets;
    KeychainTokenStore tokens{secrets};
    MicrosoftOAuthService oauth{network, [](const QUrl &) { return false; }, clock,
                                Configuration({{"MICROSOFT_OAUTH_CLIENT_ID", "00000000-aaaa-bbbb-cccc-123456789abc"}},
                                              {}),
                                server.identityBase()};
    MicrosoftGraphService service{network, tokens, oauth,
                                  MicrosoftGraphServiceOptions{QUrl(server.baseUrl()), &clock}};
    QList<std::chrono::nanoseconds> arrivals;
};

// A Graph message with the fields a list row shows.
inline graphwire::GraphMessage graphMessage(const QString &id, const QString &received,
                                            const QString &subject = QStringLiteral("Hello"))
{
    graphwire::GraphMessage message;
    message.id = id;
    message.conversationId = QStringLiteral("conv-") + id;
    message.subject = subject;
    message.bodyPreview = QStringLiteral("Preview of ") + id;
    message.receivedDateTime = received;
    message.isRead = false;
    message.from = graphwire::GraphRecipient{{QStringLiteral("Ada"), QStringLiteral("ada@example.com")}};
    return message;
}

} // namespace pelmar::test
