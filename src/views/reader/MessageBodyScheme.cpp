// Registration of the message body scheme with the web engine.
#include "views/reader/MessageBodyScheme.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

namespace pelmar {

QByteArray messageBodyScheme() { return QByteArrayLiteral("pelmar-message"); }

void registerMessageBodyScheme()
{
    if (isMessageBodySchemeRegistered() || QCoreApplication::instance())
        return;
    QWebEngineUrlScheme scheme(messageBodyScheme());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // An opaque origin: a body can reach no other document, not even another message's.
    // Not marked secure, so http images (when allowed) are not rewritten or refused as
    // mixed content.
    scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool isMessageBodySchemeRegistered()
{
    return QWebEngineUrlScheme::schemeByName(messageBodyScheme()).name() == messageBodyScheme();
}

} // namespace pelmar
