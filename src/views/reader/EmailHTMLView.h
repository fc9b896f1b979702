// The HTML body of a message in a locked-down web view; without the message body scheme
// (nothing to serve it safely) it shows the body's text instead.
#pragma once

#include "views/reader/EmailHTMLDocument.h"
#include "views/reader/MessageLinkPolicy.h"

#include <QWidget>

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

    // Null when showing the text fallback.
    QWebEngineView *webView() const { return m_webView; }
    MessageBodyPage *page() const { return m_page; }
    LinkedMessageTextView *fallbackView() const { return m_fallback; }
    int loadCount() const { return m_loads; }

signals:
    void loadFinished(bool ok);

private:
    void showContextMenu(const QPoint &position);

    EmailHTMLDocument m_document;
    QWebEngineView *m_webView = nullptr;
    MessageBodyPage *m_page = nullptr;
    LinkedMessageTextView *m_fallback = nullptr;
    double m_zoom = 1.0;
    int m_loads = 0;
};

} // namespace pelmar
