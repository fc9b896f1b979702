// The "imapmsg:" identifiers of IMAP messages: folder name and UID in one text, both ways.
#pragma once

#include <QString>

#include <cstdint>

namespace pelmar {

struct IMAPMessageIdentifier
{
    QString folder;
    std::uint32_t uid = 0;

    // "imapmsg:" + URL-safe unpadded base64 of the folder's UTF-8 name + ":" + UID.
    QString text() const;
    // Throws IMAPAccountError::invalidMessageIdentifier for anything that is not exactly that form.
    static IMAPMessageIdentifier parse(const QString &text);

    friend bool operator==(const IMAPMessageIdentifier &, const IMAPMessageIdentifier &) = default;
};

} // namespace pelmar
