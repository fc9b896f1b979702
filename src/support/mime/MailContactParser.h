// Reads the people out of an address-list text (a To, Cc or From value, or recipients as
// typed): one contact per address found, named by the text before it.
#pragma once

#include "models/MailContact.h"
#include "platform/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

class MailContactParser
{
public:
    MailContactParser() = delete;

    // One contact per address, in the order they occur; duplicates are kept. An address
    // equal to `accountID` (ignoring case) gives none but still counts when deciding
    // whether the text holds exactly one address for `fallbackName`.
    static QList<MailContact> contacts(const QString &text, const QString &accountID,
                                       const std::optional<QString> &fallbackName, Date date);

    // Trimmed at both ends of white space, newlines, < > ( ) " and '.
    static QString cleanedName(const QString &name);
};

} // namespace pelmar
