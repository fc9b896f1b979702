// The "Hints" tab: the contextual-hints switch, "Reset All Hints", the welcome tour, and
// eight how-to guides that open in place, each on its own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace pelmar {

class OnboardingController;
class UserDefaults;

class HelpSettingsView : public QWidget
{
    Q_OBJECT
public:
    struct Guide
    {
        QString title;
        QString symbol;
        QStringList lines;
    };
    // The eight guides in order, shortcut words already in the platform's words.
    static QList<Guide> guides();
    static QUrl yahooAppPasswordHelpURL();

    HelpSettingsView(OnboardingController &onboarding, UserDefaults &defaults, QWidget *parent = nullptr);

    bool didResetHints() const { return m_didResetHints; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void setDidResetHints(bool value);
    void refreshHintsToggle();
    void tint();

    OnboardingController &m_onboarding;
    UserDefaults &m_defaults;
    bool m_didResetHints = false;
    bool m_shownHintsEnabled = true;
    QCheckBox *m_hintsEnabled = nullptr;
    QWidget *m_resetConfirmation = nullptr;
    QList<QWidget *> m_accentTinted;
    QList<QLabel *> m_accentIcons;
};

} // namespace pelmar
