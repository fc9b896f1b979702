// Whether a message body may load remote images: the user's setting, or the choice made
// for the message on screen. Read live, so a change in the settings applies at once.
#pragma once

#include <QString>

namespace pelmar {

class UserDefaults;

class RemoteImagesSetting
{
public:
    RemoteImagesSetting() = delete;

    static QString key() { return QStringLiteral("loadRemoteImagesAutomatically"); }

    // True when the key is absent (or holds no Boolean).
    static bool loadsAutomatically(const UserDefaults &defaults);
    static bool allowed(const UserDefaults &defaults, bool chosenForMessage);
};

} // namespace pelmar
