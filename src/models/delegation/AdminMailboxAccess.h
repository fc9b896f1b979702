// The access level an owner gives an invited admin on one mailbox, coded as its raw text.
// It is the vocabulary of every delegation record; what each level allows is the service's call.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

// Declaration order is the order pickers list the levels in; the type defines no
// ordering between levels beyond that and carries no titles (the views own those).
enum class AdminMailboxAccess {
    none,
    readOnly,
    readAndReply,
    manageMail,
};

QString rawValue(AdminMailboxAccess access);
template <>
std::optional<AdminMailboxAccess> fromRawValue<AdminMailboxAccess>(QStringView raw);
template <>
QList<AdminMailboxAccess> allCases<AdminMailboxAccess>();

} // namespace pelmar
