// Reading of the redirect URL the browser delivers after an OAuth sign-in.
// Owns the rule that a redirect repeating a parameter name is refused as a whole.
#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace pelmar {

class OAuthCallbackParser
{
public:
    OAuthCallbackParser() = delete;

    // The decoded query items by name; an empty map when there is no query;
    // nothing when any name occurs twice. "+" is kept as "+", not read as a space.
    static std::optional<QMap<QString, QString>> uniqueValues(const QUrl &url);
};

} // namespace pelmar
