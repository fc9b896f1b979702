// The eight-step welcome tour sheet of the main window. Only its own buttons end it:
// "Skip Tour" and "Start Using Pelmar" record completion through the onboarding controller.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pelmar {

class OnboardingController;
class UserDefaults;

struct WelcomeTourStep
{
    QString symbol;
    QString title;
    QString message;
    std::optional<QString> tip;
};

class WelcomeTourView : public QDialog
{
    Q_OBJECT
public:
    static const QList<WelcomeTourStep> &steps();

    // `defaults` holds the hints switch shown on the last step.
    WelcomeTourView(OnboardingController &onboarding, UserDefaults &defaults, QWidget *parent = nullptr);

    int stepIndex() const { return m_stepIndex; }

public slots:
    void reject() override; // Escape and the window's close button do not end the tour

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStep(int index);

    OnboardingController &m_onboarding;
    UserDefaults &m_defaults;
    int m_stepIndex = 0;
    class Illustration;
    class StepDots;
    Illustration *m_illustration;
    StepDots *m_dots;
    QLabel *m_counter;
    QLabel *m_title;
    QLabel *m_message;
    QWidget *m_tipBox;
    QLabel *m_tip;
    QCheckBox *m_hintsSwitch;
    QPushButton *m_back;
    QPushButton *m_primary;
};

} // namespace pelmar
