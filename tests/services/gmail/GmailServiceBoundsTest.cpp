// Limits on what a Gmail answer or a server-given id can make the client do: ids that
// would resolve to another resource are refused before any request, and an answer that
// announces more bytes than any legitimate one is cut off instead of buffered.
#include "services/gmail/GmailService.h"

#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

const QString account = QStringLiteral("person@example.com");

// Answers every request with headers that promise an enormous body, then a few bytes,
// and keeps the connection open as a slow, hostile server would.
class OversizedAnswerServer
{
public:
    OversizedAnswerServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 999999999999\r\n\r\n{\"id\":\"");
                });
            }
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const OAuthError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(GmailServiceBounds, IdsOfDotsAloneAreRefusedBeforeAnyRequest)
{
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    server.acceptAccessToken("good");
    RecordingNetwork network{clock};
    auto tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    tokens->stored.insert(account, ScriptedGmailTokens::token("good", clock.now().addingSeconds(3600)));
    GmailService service{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, nullptr}};

    const QString refused = QStringLiteral("Gmail request failed: The request address is not valid.");
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(failureOf([&] { pelmar::test::waitFor(service.thread(account, id)); }), refused);
        EXPECT_EQ(failureOf([&] { pelmar::test::waitFor(service.moveToTrash(id, account)); }), refused);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(GmailServiceBounds, AnAnswerLargerThanAnyLegitimateOneIsCutOff)
{
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer tokenServer;
    OversizedAnswerServer hostile;
    QNetworkAccessManager network;
    auto tokens = std::make_shared<ScriptedGmailTokens>(&tokenServer, clock);
    tokens->stored.insert(account, ScriptedGmailTokens::token("good", clock.now().addingSeconds(3600)));
    GmailService service{network, tokens, GmailServiceOptions{hostile.baseUrl(), &pacer, &clock, nullptr}};

    EXPECT_EQ(failureOf([&] { pelmar::test::waitFor(service.thread(account, QStringLiteral("t1")), std::chrono::seconds(20)); }),
              QStringLiteral("Gmail request failed: The answer is too large."));
}
