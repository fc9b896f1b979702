// Posting notifications to the desktop's notification service over D-Bus
// (org.freedesktop.Notifications): identifiers, replacement and markup escaping.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace pelmar {

struct DesktopNotification
{
    // Posting again under the same identifier replaces the earlier notification.
    QString identifier;
    QString title;
    // The service has no subtitle: it becomes the first line of the body.
    QString subtitle;
    QString body;
    // Sent as hints named "x-pelmar-" followed by the key; nothing reads them back.
    QVariantMap userInfo;
    bool playsDefaultSound = true;
};

// Never blocks and reports nothing: every call is asynchronous, and a missing service or
// a refusal only means that nothing is shown. Lives on the GUI thread.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString applicationName = QStringLiteral("Pelmar");

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void post(const DesktopNotification &notification);

    // Mail texts are never markup: when the service would interpret markup in the body,
    // the body's texts are escaped so that they show as written. The summary never takes
    // markup and goes as it stands.
    static QString escapeMarkup(const QString &text);

private:
    void askCapabilities();
    void send(const DesktopNotification &notification);

    QDBusConnection m_bus;
    // Whether the service interprets markup; unknown until it has answered.
    std::optional<bool> m_markup;
    bool m_askingCapabilities = false;
    QList<DesktopNotification> m_waiting;
    // The service's numbers of the notifications shown, by our identifier.
    QHash<QString, uint> m_shown;
    // Identifiers whose Notify has not been answered yet, with the newest content posted
    // meanwhile: it is sent once the number to replace is known.
    QHash<QString, std::optional<DesktopNotification>> m_inFlight;
};

} // namespace pelmar
