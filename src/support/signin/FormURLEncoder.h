// Body writer of "application/x-www-form-urlencoded" token requests.
// Owns the RFC 3986 unreserved set and the percent-encoding of names and values.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace pelmar {

class FormURLEncoder
{
public:
    FormURLEncoder() = delete;

    // The 66 characters written as they are; every other character is escaped.
    static const QByteArray &allowedCharacters();

    // Pairs sorted by name, joined with "&"; a space becomes "%20", never "+".
    static QByteArray encode(const QMap<QString, QString> &fields);
};

} // namespace pelmar
