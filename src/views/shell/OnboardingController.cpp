// Tour presentation and completion. Completing writes first and closes second, so a crash
// between the two never shows a finished tour again.
#include "views/shell/OnboardingController.h"

#include "platform/UserDefaults.h"

namespace pelmar {

OnboardingController::OnboardingController(UserDefaults &defaults, QString completionKey, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_completionKey(std::move(completionKey))
{
}

void OnboardingController::setTourPresented(bool presented)
{
    if (m_isTourPresented == presented)
        return;
    m_isTourPresented = presented;
    emit tourPresentedChanged(presented);
}

bool OnboardingController::didCompleteTour() const
{
    return m_defaults.boolean(m_completionKey).value_or(false);
}

void OnboardingController::presentTourIfNeeded()
{
    if (!didCompleteTour())
        setTourPresented(true);
}

void OnboardingController::completeTour()
{
    m_defaults.setBoolean(m_completionKey, true);
    setTourPresented(false);
}

} // namespace pelmar
