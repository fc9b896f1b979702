// The remote-image setting read from the user defaults.
#include "views/reader/RemoteImagesSetting.h"

#include "platform/UserDefaults.h"

namespace pelmar {

bool RemoteImagesSetting::loadsAutomatically(const UserDefaults &defaults)
{
    return defaults.boolean(key()).value_or(true);
}

bool RemoteImagesSetting::allowed(const UserDefaults &defaults, bool chosenForMessage)
{
    return chosenForMessage || loadsAutomatically(defaults);
}

} // namespace pelmar
