// Applies the message body allow list to each request the engine is about to make.
#include "views/reader/MessageBodyRequestInterceptor.h"

#include "views/reader/MessageBodyRequestPolicy.h"

namespace pelmar {

MessageBodyRequestInterceptor::MessageBodyRequestInterceptor(bool remoteImagesAllowed, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_remoteImagesAllowed(remoteImagesAllowed)
{
}

void MessageBodyRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // Only ever block: block(false) marks the request as decided, and the engine then
    // skips the page's own interceptor after the profile's.
    if (!MessageBodyRequestPolicy::allowsRequest(info.requestUrl(), info.resourceType(), m_remoteImagesAllowed))
        info.block(true);
}

} // namespace pelmar
