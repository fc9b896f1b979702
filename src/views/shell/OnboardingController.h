// The one per-process owner of the welcome tour's presentation flag and its completion
// record "pelmarDidCompleteWelcomeTour" in the user defaults.
#pragma once

#include <QObject>
#include <QString>

namespace pelmar {

class UserDefaults;

class OnboardingController : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *defaultCompletionKey = "pelmarDidCompleteWelcomeTour";

    explicit OnboardingController(UserDefaults &defaults,
                                  QString completionKey = QString::fromLatin1(defaultCompletionKey),
                                  QObject *parent = nullptr);

    bool isTourPresented() const { return m_isTourPresented; }
    // Any opener (menu command, hint banner, settings) sets true, whatever the record says.
    void setTourPresented(bool presented);

    QString completionKey() const { return m_completionKey; }
    UserDefaults &defaults() const { return m_defaults; }
    bool didCompleteTour() const;

    // Presents the tour unless the completion record holds true.
    void presentTourIfNeeded();
    // Records completion (true under the key), then closes the tour.
    void completeTour();

signals:
    void tourPresentedChanged(bool presented);

private:
    UserDefaults &m_defaults;
    QString m_completionKey;
    bool m_isTourPresented = false;
};

} // namespace pelmar
