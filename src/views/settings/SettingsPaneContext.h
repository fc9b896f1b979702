// What the settings window hands every pane: the application's one instance of each
// shared object. A pane keeps only references; the application outlives the window.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace pelmar {

class AccountStore;
class Clock;
class MailStore;
class OnboardingController;
class PelmarAppearance;
class UpdateController;
class UserDefaults;

struct SettingsPaneContext
{
    MailStore &store;
    UpdateController &updates;
    OnboardingController &onboarding;
    PelmarAppearance &appearance;
    UserDefaults &defaults;
    Clock &clock;
    // The build value "PelmarUpdatesURL" as given (none when unset).
    std::optional<QString> updatesURLText;
    // The application's Pelmar account store (the Account and Support panes); tests of
    // panes that do not use it may leave it out.
    AccountStore *accountStore = nullptr;
};

} // namespace pelmar
