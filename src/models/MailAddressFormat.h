// The one place where a display name and an address become a "Name <address>" mailbox
// text, so that no name can break out of the header it is written into.
#pragma once

#include <QString>

namespace pelmar {

// Runs of CR and LF in either part become one space (a header never gains a line), the
// name is trimmed, and a name holding , ; " < > @ or : is quoted with '"' and '\'
// backslash-escaped; other names stay bare. An empty name gives the address alone.
QString formatMailbox(const QString &name, const QString &email);

} // namespace pelmar
