// Single instance through the session bus: the name is requested without queueing, so the
// first owner keeps it and a later start learns at once that it is second.
#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace pelmar {

SingleInstance::SingleInstance(std::function<void()> activate, QObject *parent)
    : QObject(parent)
    , m_activate(std::move(activate))
{
}

SingleInstance::Outcome SingleInstance::claim(const QString &service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Outcome::noBus;
    const auto reply = bus.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
        return Outcome::primary;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(objectPath),
                                                       QStringLiteral("com.quillmere.Pelmar.Application"),
                                                       QStringLiteral("Activate"));
    bus.call(call, QDBus::Block, 5000);
    return Outcome::activatedOther;
}

void SingleInstance::Activate()
{
    if (m_activate)
        m_activate();
}

} // namespace pelmar
