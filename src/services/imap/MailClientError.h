// The errors of our IMAP and SMTP client: connection, TLS, protocol and server refusals,
// each with a sentence a user can act on. Never carries a password or a command line.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class MailClientError : public Error
{
public:
    enum class Kind {
        connection,   // could not reach the server, or the connection broke
        timeout,      // the server did not answer within the step's time limit
        tls,          // no secure connection, or the certificate was refused
        refused,      // the server answered NO or BAD, or refused the login
        protocol,     // the server's answer could not be understood
        maybeDelivered, // the message went out but the server never confirmed it
    };

    MailClientError(Kind kind, const QString &message)
        : Error(message)
        , m_kind(kind)
    {
    }

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace pelmar
