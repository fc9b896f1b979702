// Folder names as IMAP servers send them (RFC 3501's modified UTF-7) turned into the
// text a person reads, so that localised folder names can be recognised.
#pragma once

#include <QString>

#include <optional>

namespace pelmar {

// Nothing when `name` is not valid modified UTF-7 (a shift left open, bits left over,
// a character that must not be shifted, a lone surrogate): the caller keeps the raw name.
std::optional<QString> decodeModifiedUTF7(const QString &name);
// The name as it goes to the server.
QString encodeModifiedUTF7(const QString &name);

} // namespace pelmar
