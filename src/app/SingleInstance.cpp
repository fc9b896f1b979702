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
    return claim(QDBusConnection::sessionBus(), service);
}

SingleInstance::Outcome SingleInstance::claim(QDBusConnection bus, const QString &service)
{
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
    // Events keep flowing while waiting, so an instance in this same process could answer.
    bus.call(call, QDBus::BlockWithGui, 5000);
    return Outcome::activatedOther;
}

void SingleInstance::Activate()
{
    if (m_activate)
        m_activate();
}

} // namespace pelmar
