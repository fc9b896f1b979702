// One running Pelmar per user session: the first start owns the D-Bus name
// "com.quillmere.Pelmar"; a second start asks it to come forward and exits, so two stores
// never work over the same files.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>

namespace pelmar {

class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmere.Pelmar.Application")
public:
    static constexpr const char *serviceName = "com.quillmere.Pelmar";
    static constexpr const char *objectPath = "/com/quillmere/Pelmar";

    enum class Outcome {
        primary,        // this process owns the name
        activatedOther, // another instance was asked to come forward: exit
        heldByAnother,  // the owner did not come forward when asked: exit, saying why
        noBus,          // no session bus: run without the guard
    };

    // The texts that say why a start ended when the owner of the name did not come forward.
    static QString heldByAnotherTitle();
    static QString heldByAnotherSentence(const QString &service);

    // `activate` runs in the primary instance when a second start asks it to come forward.
    explicit SingleInstance(std::function<void()> activate, QObject *parent = nullptr);

    // On the session bus, or on `bus` (tests bring a private one).
    Outcome claim(const QString &service = QString::fromLatin1(serviceName));
    Outcome claim(QDBusConnection bus, const QString &service);

    // Claims the name and returns the exit status when this process must end instead of
    // running: 0 once another Pelmar has come forward; 1 when the name's owner did not,
    // after saying so on `errors` and in a desktop notification, since nothing else would
    // show the user why no window opened.
    std::optional<int> claimOrExitStatus();
    std::optional<int> claimOrExitStatus(QDBusConnection bus, const QString &service, std::FILE *errors);

public slots:
    Q_SCRIPTABLE void Activate();

private:
    std::function<void()> m_activate;
};

} // namespace pelmar
