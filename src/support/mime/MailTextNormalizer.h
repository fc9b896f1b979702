// Repairs header values, previews, bodies and file names as providers deliver them:
// RFC 2047 encoded words, UTF-8 read in the wrong charset, and HTML character references.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelmar {

class MailTextNormalizer
{
public:
    MailTextNormalizer() = delete;

    // Encoded words, then mojibake repair, then numeric references, then the seven named
    // references, each on the result of the one before. Never fails.
    static QString normalize(const QString &text);

private:
    static QString decodeMIMEEncodedWords(const QString &text);
    static QByteArray quotedPrintableData(const QString &text);
    static std::optional<QString> decode(const QByteArray &data, const QString &charset);
    static bool looksLikeMojibake(const QString &text);
    static QString repairMojibake(const QString &text);
    static QString decodeNumericEntities(const QString &text);
    static QString decodeHTMLEntities(const QString &text);
};

} // namespace pelmar
