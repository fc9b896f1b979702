// Shared set-up of the admin workspace tests: a fake delegation service with two owners'
// workspaces, one process-wide fake clock, a phase source the test drives, and a private
// D-Bus daemon for the session-lock announcements.
#pragma once

#include "common/FakeDelegationService.h"
#include "platform/FakeClock.h"
#include "services/delegation/AdminMailService.h"
#include "views/delegation/ScenePhaseSource.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <optional>

namespace pelmar::test {

inline const QString adminEmail = QStringLiteral("admin@example.org");
inline const QString adminPassword = QStringLiteral("correct horse");

// One clock for the process: detached logouts may still run after a test ends, and their
// time limit lives on it.
inline FakeClock &processClock()
{
    static FakeClock *clock = new FakeClock;
    return *clock;
}

class DrivenPhaseSource : public ScenePhaseSource
{
    Q_OBJECT
public:
    using ScenePhaseSource::ScenePhaseSource;
    ScenePhase phase() const override { return m_phase; }
    void set(ScenePhase phase)
    {
        if (phase == m_phase)
            return;
        m_phase = phase;
        emit phaseChanged(phase);
    }

private:
    ScenePhase m_phase = ScenePhase::active;
};

// Northwind (m-1) has three mailboxes at three levels and one at "none"; Contoso (m-2) has
// none at all.
inline void seedDelegation(FakeDelegationService &fake)
{
    fake.addUser(adminEmail, adminPassword, {QStringLiteral("m-1"), QStringLiteral("m-2")});
    fake.addWorkspace({QStringLiteral("m-1"), QStringLiteral("owner-1"), QStringLiteral("Northwind <b>Traders</b>"),
                       {{QStringLiteral("mb-sales"), QStringLiteral("sales@northwind.example"), QStringLiteral("manageMail")},
                        {QStringLiteral("mb-legal"), QStringLiteral("legal@northwind.example"), QStringLiteral("readAndReply")},
                        {QStringLiteral("mb-support"), QStringLiteral("support@northwind.example"), QStringLiteral("readOnly")},
                        {QStringLiteral("mb-hr"), QStringLiteral("hr@northwind.example"), QStringLiteral("none")}}});
    fake.addWorkspace({QStringLiteral("m-2"), QStringLiteral("owner-2"), QStringLiteral("Contoso"), {}});
    QList<QJsonObject> sales;
    sales.append(FakeDelegationService::message(
        QStringLiteral("s1"), QStringLiteral("Quote <i>request</i>"),
        {FakeDelegationService::attachment(QStringLiteral("a1"), QStringLiteral("../x"), 9)}));
    for (int i = 2; i <= 3; ++i)
        sales.append(FakeDelegationService::message(QStringLiteral("s%1").arg(i), QStringLiteral("Order %1").arg(i)));
    fake.addMessages(QStringLiteral("mb-sales"), QStringLiteral("inbox"), sales);
    fake.addMessages(QStringLiteral("mb-sales"), QStringLiteral("sent"),
                     {FakeDelegationService::message(QStringLiteral("t1"), QStringLiteral("Re: Quote"))});
    fake.addMessages(QStringLiteral("mb-legal"), QStringLiteral("inbox"),
                     {FakeDelegationService::message(QStringLiteral("l1"), QStringLiteral("Contract"))});
    fake.addMessages(QStringLiteral("mb-support"), QStringLiteral("inbox"),
                     {FakeDelegationService::message(QStringLiteral("h1"), QStringLiteral("Help"))});
    fake.addAttachment(QStringLiteral("s1"), QStringLiteral("a1"), QByteArray("%PDF-\xff\xfe\x00\x01", 9));
}

inline AdminMailService delegationClient(FakeDelegationService &fake)
{
    return AdminMailService(fake.baseUrl(), AdminMailService::Transport{&processClock(), fake.tls()});
}

// A dbus-daemon of our own for one test: the lock watcher listens on one connection, the
// test announces on another.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    bool isRunning() const { return m_address.has_value(); }
    QDBusConnection connect(const QString &name);
    // Sends a signal as a desktop would: ScreenSaver "ActiveChanged".
    void announceScreenSaver(bool active);

private:
    QProcess m_daemon;
    std::optional<QString> m_address;
    QStringList m_names;
};

} // namespace pelmar::test
