// The access level an owner gives an invited admin on one mailbox, coded as its raw text.
// It is the vocabulary of every delegation record; what each level allows is the service's call.
#include "models/delegation/AdminMailboxAccess.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
constexpr RawValueTable<AdminMailboxAccess, 4> table{{{
    {AdminMailboxAccess::none, u"none"},
    {AdminMailboxAccess::readOnly, u"readOnly"},
    {AdminMailboxAccess::readAndReply, u"readAndReply"},
    {AdminMailboxAccess::manageMail, u"manageMail"},
}}};
} // namespace

QString rawValue(AdminMailboxAccess access) { return table.rawValue(access); }

template <>
std::optional<AdminMailboxAccess> fromRawValue<AdminMailboxAccess>(QStringView raw)
{
    return table.fromRawValue(raw);
}

template <>
QList<AdminMailboxAccess> allCases<AdminMailboxAccess>() { return table.allCases(); }

} // namespace pelmar
