// Request interceptor for message bodies: every request is blocked unless the allow list
// admits it. The profile holds one as the outer bound, each page one with its own choice.
#pragma once

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace pelmar {

class MessageBodyRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit MessageBodyRequestInterceptor(bool remoteImagesAllowed, QObject *parent = nullptr);

    void setRemoteImagesAllowed(bool allowed) { m_remoteImagesAllowed = allowed; }
    bool remoteImagesAllowed() const { return m_remoteImagesAllowed; }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    std::atomic<bool> m_remoteImagesAllowed;
};

} // namespace pelmar
