// The banner a host view places with its own hints: the first one not dismissed, with a
// "Tour" link and a dismiss button; empty (and taking no room) when there is none.
#pragma once

#include "views/shell/PelmarHints.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace pelmar {

class OnboardingController;
class UserDefaults;

class ContextualHintBanner : public QWidget
{
    Q_OBJECT
public:
    // The onboarding controller comes from the environment of the window the banner is in.
    ContextualHintBanner(QList<PelmarHint> hints, UserDefaults &defaults, QWidget *parent = nullptr);
    ContextualHintBanner(PelmarHint hint, UserDefaults &defaults, QWidget *parent = nullptr);

    // The hint on show; none when the banner is empty (it then has zero height).
    std::optional<PelmarHint> shownHint() const { return m_shown; }
    const HintBannerModel &model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void openTour();

    HintBannerModel m_model;
    UserDefaults &m_defaults;
    std::optional<PelmarHint> m_shown;
    QWidget *m_body;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_message;
};

} // namespace pelmar
