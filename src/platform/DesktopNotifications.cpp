// The D-Bus calls of the desktop notifications: capabilities once, then Notify with the
// replacement number of an earlier notification of the same identifier.
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace pelmar {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

QString DesktopNotifications::escapeMarkup(const QString &text)
{
    return text.toHtmlEscaped();
}

void DesktopNotifications::post(const DesktopNotification &notification)
{
    if (!m_bus.isConnected())
        return;
    if (m_markup) {
        send(notification);
        return;
    }
    m_waiting.append(notification);
    askCapabilities();
}

void DesktopNotifications::askCapabilities()
{
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                             QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        m_askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *finished;
        // Without an answer markup is assumed, so that escaping errs on the side of showing
        // text literally rather than interpreting it.
        m_markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        const QList<DesktopNotification> waiting = std::exchange(m_waiting, {});
        for (const DesktopNotification &notification : waiting)
            send(notification);
    });
}

void DesktopNotifications::send(const DesktopNotification &notification)
{
    if (m_inFlight.contains(notification.identifier)) {
        m_inFlight[notification.identifier] = notification;
        return;
    }
    m_inFlight.insert(notification.identifier, std::nullopt);
    const bool markup = m_markup.value_or(true);
    const auto shown = [markup](const QString &text) { return markup ? escapeMarkup(text) : text; };
    QString body = shown(notification.body);
    if (!notification.subtitle.isEmpty())
        body = shown(notification.subtitle) + QLatin1Char('\n') + body;

    QVariantMap hints;
    for (auto it = notification.userInfo.cbegin(); it != notification.userInfo.cend(); ++it)
        hints.insert(QStringLiteral("x-pelmar-") + it.key(), it.value());
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    // Ties the notification to the program's desktop entry (also its D-Bus name), so the
    // desktop shows it under the program and opens the program when it is clicked.
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    if (notification.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    // The summary is plain text to every service; only the body may be read as markup.
    call << applicationName << m_shown.value(notification.identifier, 0u) << QString() << notification.title
         << body << QStringList() << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const QString identifier = notification.identifier;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError())
            m_shown.insert(identifier, reply.value());
        const std::optional<DesktopNotification> next = m_inFlight.take(identifier);
        if (next)
            send(*next);
    });
}

} // namespace pelmar
