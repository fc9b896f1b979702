// Single instance through the session bus: the name is requested without queueing, so the
// first owner keeps it and a later start learns at once that it is second.
#include "app/SingleInstance.h"

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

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
    const QDBusMessage answer = bus.call(call, QDBus::BlockWithGui, 5000);
    // Anything but an answer means the owner is not a Pelmar that came forward: another
    // program took the name, or it hangs. Either way no window shows.
    if (answer.type() != QDBusMessage::ReplyMessage)
        return Outcome::heldByAnother;
    return Outcome::activatedOther;
}

QString SingleInstance::heldByAnotherTitle()
{
    return QStringLiteral("Pelmar could not start");
}

QString SingleInstance::heldByAnotherSentence(const QString &service)
{
    return QStringLiteral("Another program holds the name \u201C%1\u201D on the session bus and does not answer "
                          "as Pelmar. Quit that program and start Pelmar again.")
        .arg(service);
}

std::optional<int> SingleInstance::claimOrExitStatus()
{
    return claimOrExitStatus(QDBusConnection::sessionBus(), QString::fromLatin1(serviceName), stderr);
}

std::optional<int> SingleInstance::claimOrExitStatus(QDBusConnection bus, const QString &service, std::FILE *errors)
{
    switch (claim(bus, service)) {
    case Outcome::primary:
    case Outcome::noBus:
        return std::nullopt;
    case Outcome::activatedOther:
        return 0;
    case Outcome::heldByAnother:
        break;
    }
    const QString sentence = heldByAnotherSentence(service);
    std::fprintf(errors, "%s\n", sentence.toLocal8Bit().constData());
    std::fflush(errors);

    // Waited for, briefly: the process ends right after, and a call still queued would be lost.
    QDBusMessage notify = QDBusMessage::createMethodCall(DesktopNotifications::serviceName,
                                                         DesktopNotifications::objectPath,
                                                         DesktopNotifications::serviceName, QStringLiteral("Notify"));
    notify << DesktopNotifications::applicationName << 0u << QString() << heldByAnotherTitle()
           << DesktopNotifications::escapeMarkup(sentence) << QStringList()
           << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}} << qint32(-1);
    bus.call(notify, QDBus::BlockWithGui, 2000);
    return 1;
}

void SingleInstance::Activate()
{
    if (m_activate)
        m_activate();
}

} // namespace pelmar
