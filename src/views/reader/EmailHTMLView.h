// The HTML body of a message in a locked-down web view. It shows the body's text instead
// without the message body scheme (nothing to serve it safely), and, with one line saying
// why, when the web engine cannot start here or the page's web process ends under it.
#pragma once

#include "views/reader/EmailHTMLDocument.h"
#include "views/reader/MessageLinkPolicy.h"

#include <QWebEnginePage>
#include <QWidget>

#include <optional>

class QLabel;
class QWebEngineView;

namespace pelmar {

class LinkedMessageTextView;
class MessageBodyPage;

class EmailHTMLView : public QWidget
{
    Q_OBJECT
public:
    explicit EmailHTMLView(QWidget *parent = nullptr);
    ~EmailHTMLView() override;

    // Loads the body when any input differs from the last load; otherwise does nothing,
    // so redrawing the reader with the same message keeps the page as it is.
    void setContent(const EmailHTMLInputs &inputs);

    void setLinkOpener(LinkOpener opener);

    // Starts the page on an empty document, so that the engine and the page's web process
    // are up before a body arrives. That load is not reported through loadFinished.
    void warmUp();
    // True once warmUp's document has loaded in a working page and nothing else was loaded.
    bool isWarm() const { return m_warm && m_webView && m_loads == 0; }

    // Null when showing the text fallback.
    QWebEngineView *webView() const { return m_webView; }
    MessageBodyPage *page() const { return m_page; }
    LinkedMessageTextView *fallbackView() const { return m_fallback; }
    // The line over the text fallback; null when none is needed.
    QLabel *fallbackReasonLine() const { return m_fallbackReason; }
    int loadCount() const { return m_loads; }

signals:
    void loadFinished(bool ok);

private:
    void showContextMenu(const QPoint &position);
    void makeFallback(const std::optional<QString> &reason);
    void renderProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    EmailHTMLDocument m_document;
    QWebEngineView *m_webView = nullptr;
    MessageBodyPage *m_page = nullptr;
    LinkedMessageTextView *m_fallback = nullptr;
    QLabel *m_fallbackReason = nullptr;
    LinkOpener m_opener;
    double m_zoom = 1.0;
    int m_loads = 0;
    bool m_warmingUp = false;
    bool m_warm = false;
};

} // namespace pelmar
