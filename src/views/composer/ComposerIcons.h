// The composer's symbols through the one registry; a symbol the registry does not hold yet
// shows a registered stand-in rather than the registry's neutral glyph.
#pragma once

#include "views/shell/PelmarIcons.h"

namespace pelmar {

inline QIcon composerIcon(const QString &symbol, const QString &registeredStandIn)
{
    return PelmarIcons::icon(PelmarIcons::contains(symbol) ? symbol : registeredStandIn);
}

} // namespace pelmar
