// A message's body and HTML held compressed, for conversations kept in memory while
// another is read.
#pragma once

#include "models/MailMessage.h"

#include <QByteArray>

#include <optional>

namespace pelmar {

namespace PackedMessageBody {

// The body and HTML of `message` in one compressed block; nothing when both are empty
// (nothing to gain). Newsletter HTML shrinks to a fifth or less.
std::optional<QByteArray> pack(const MailMessage &message);

// Puts the body and HTML packed by pack() back into `message`, exactly as they were
// (an absent HTML stays absent, an empty one stays empty). False when `packed` does not
// read back; `message` is then left as it was.
bool unpack(const QByteArray &packed, MailMessage &message);

} // namespace PackedMessageBody

} // namespace pelmar
