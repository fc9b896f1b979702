// Base of every typed error the system throws: each carries the one fixed sentence
// that the user sees. Cancellation is its own kind and is never shown.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace pelmar {

class Error : public std::exception
{
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    ~Error() override = default;

    // The user-facing sentence.
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Thrown when an operation stops because its owner cancelled it. Callers that show
// errors must test for this kind and stay silent.
class CancelledError : public Error
{
public:
    CancelledError() : Error(QStringLiteral("The operation was cancelled.")) {}
};

} // namespace pelmar
