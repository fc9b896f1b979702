// Reading of the redirect URL the browser delivers after an OAuth sign-in.
// Owns the rule that a redirect repeating a parameter name is refused as a whole.
#include "support/signin/OAuthCallbackParser.h"

namespace pelmar {

std::optional<QMap<QString, QString>> OAuthCallbackParser::uniqueValues(const QUrl &url)
{
    QMap<QString, QString> values;
    if (!url.isValid() || !url.hasQuery())
        return values;
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return values;

    // The query is split by hand: every item counts, empty ones included, so that a
    // repeated name can never slip through a parser that merges or drops items.
    const QStringList items = query.split(QLatin1Char('&'));
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString rawName = equals < 0 ? item : item.left(equals);
        const QString rawValue = equals < 0 ? QString() : item.mid(equals + 1);
        const QString name = QUrl::fromPercentEncoding(rawName.toUtf8());
        if (values.contains(name))
            return std::nullopt;
        values.insert(name, QUrl::fromPercentEncoding(rawValue.toUtf8()));
    }
    return values;
}

} // namespace pelmar
