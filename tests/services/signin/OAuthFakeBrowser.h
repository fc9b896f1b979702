// A stand-in for the user's browser in the sign-in tests: it reads the authorisation URL and
// performs the redirect over a real loopback socket, as a browser would after consent.
#pragma once

#include "services/signin/OAuthBrowserSignIn.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pelmar::test {

class OAuthFakeBrowser : public QObject
{
    Q_OBJECT

signals:
    void callbackFinished();

public:
    // The query the "provider" appends to the redirect URL, given the authorisation URL's
    // items; nothing means the user never finishes (the browser just stays open).
    using Redirect = std::function<std::optional<QString>(const QUrlQuery &authorization)>;

    // Code "test-code" and the state of the authorisation request: the happy path.
    static std::optional<QString> consent(const QUrlQuery &authorization)
    {
        return QStringLiteral("code=test-code&state=")
            + authorization.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded);
    }

    Redirect redirect = consent;
    bool opens = true;
    // Runs right after the browser was asked to open (a test's cancel or clock step).
    std::function<void()> afterOpen;

    QList<QUrl> opened;
    QByteArray callbackResponse;
    bool callbackSent = false;
    bool callbackDone = false;

    BrowserOpener opener()
    {
        return [this](const QUrl &url) {
            opened.append(url);
            if (!opens)
                return false;
            QTimer::singleShot(0, this, [this, url] { deliver(url); });
            return true;
        };
    }

    // Runs the event loop until the listener's answer to the callback is complete.
    QByteArray waitForCallbackResponse()
    {
        if (callbackSent && !callbackDone) {
            QEventLoop loop;
            QObject::connect(this, &OAuthFakeBrowser::callbackFinished, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
            loop.exec();
        }
        return callbackResponse;
    }

    // Whether anything still accepts connections on the port (the listener after its sign-in).
    static bool acceptsConnections(quint16 port)
    {
        QTcpSocket socket;
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (socket.state() != QAbstractSocket::ConnectedState)
            loop.exec();
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    QUrlQuery lastQuery() const { return QUrlQuery(opened.last()); }
    QUrl redirectURL() const
    {
        return QUrl(lastQuery().queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    }
    // The query items of the last authorisation URL, decoded, in order.
    QList<std::pair<QString, QString>> lastItems() const
    {
        QList<std::pair<QString, QString>> items;
        for (const auto &[name, value] : lastQuery().queryItems(QUrl::FullyDecoded))
            items.append({name, value});
        return items;
    }

private:
    void deliver(const QUrl &authorizationURL)
    {
        if (afterOpen)
            afterOpen();
        const QUrlQuery authorization(authorizationURL);
        const std::optional<QString> query = redirect(authorization);
        if (!query)
            return;
        const QUrl redirectTo(authorization.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QByteArray target = redirectTo.path(QUrl::FullyEncoded).toUtf8();
        if (!query->isEmpty())
            target += '?' + query->toUtf8();
        auto *socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, socket, [socket, target, redirectTo] {
            socket->write("GET " + target + " HTTP/1.1\r\nHost: " + redirectTo.authority().toUtf8()
                          + "\r\nAccept: text/html\r\n\r\n");
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { callbackResponse += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            callbackResponse += socket->readAll();
            callbackDone = true;
            socket->deleteLater();
            emit callbackFinished();
        });
        callbackSent = true;
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(redirectTo.port()));
    }
};

} // namespace pelmar::test
