// The HTML body view: prepares the document, hands it to the message body page and keeps
// the zoom, the context menu and the fallback.
#include "views/reader/EmailHTMLView.h"

#include "views/reader/LinkedMessageTextView.h"
#include "views/reader/MessageBodyEngine.h"
#include "views/reader/MessageBodyPage.h"
#include "views/reader/MessageBodyScheme.h"

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineView>

namespace pelmar {

EmailHTMLView::EmailHTMLView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emailHTMLView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!isMessageBodySchemeRegistered()) {
        // Fail closed: with no scheme there is no interceptor-guarded way to load the body.
        qWarning("Message body scheme not registered; HTML bodies are shown as text");
        makeFallback(std::nullopt);
        return;
    }
    // Asked before any page exists: the engine ends the whole program, not just the page,
    // when it refuses to start.
    if (const std::optional<QString> reason = MessageBodyEngine::unavailableReason()) {
        makeFallback(reason);
        return;
    }
    m_webView = new QWebEngineView(this);
    m_webView->setObjectName(QStringLiteral("emailHTMLWebView"));
    m_webView->setAccessibleName(QStringLiteral("HTML email message body"));
    m_page = new MessageBodyPage(this);
    m_page->setBackgroundColor(palette().color(QPalette::Base));
    m_webView->setPage(m_page);
    m_webView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_webView, &QWidget::customContextMenuRequested, this, &EmailHTMLView::showContextMenu);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_warmingUp) {
            m_warmingUp = false;
            m_warm = ok;
            return;
        }
        // The engine may reset the zoom when a new document commits.
        m_page->setZoomFactor(m_zoom);
        emit loadFinished(ok);
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &EmailHTMLView::renderProcessEnded);
    layout->addWidget(m_webView);
}

void EmailHTMLView::makeFallback(const std::optional<QString> &reason)
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    if (reason) {
        m_fallbackReason = new QLabel(*reason, this);
        m_fallbackReason->setObjectName(QStringLiteral("emailHTMLFallbackReason"));
        m_fallbackReason->setTextFormat(Qt::PlainText);
        m_fallbackReason->setWordWrap(true);
        m_fallbackReason->setForegroundRole(QPalette::PlaceholderText);
        m_fallbackReason->setContentsMargins(10, 4, 10, 0);
        layout->addWidget(m_fallbackReason);
    }
    m_fallback = new LinkedMessageTextView(this);
    m_fallback->setObjectName(QStringLiteral("emailHTMLFallbackText"));
    m_fallback->setFrameShape(QFrame::NoFrame);
    if (m_opener)
        m_fallback->setLinkOpener(m_opener);
    layout->addWidget(m_fallback, 1);
}

void EmailHTMLView::renderProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const std::optional<QString> reason = MessageBodyEngine::terminationReason(status, exitCode);
    if (!reason || !m_page || m_fallback)
        return;
    qWarning("The web page process of a message body ended (status %d, exit code %d); showing its text",
             int(status), exitCode);
    // The page goes with its process: nothing of it is shown or asked again. Deleted later,
    // as this runs inside the page's own signal.
    m_page->disconnect(this);
    m_webView->hide();
    m_webView->deleteLater();
    m_page->deleteLater();
    m_webView = nullptr;
    m_page = nullptr;
    makeFallback(reason);
    if (const std::optional<EmailHTMLInputs> loaded = m_document.lastLoad()) {
        const QString document = EmailHTMLDocument::prepare(*loaded, palette().color(QPalette::Link));
        m_fallback->setTextScale(loaded->textScale);
        m_fallback->setText(EmailHTMLDocument::plainText(document));
    }
    emit loadFinished(true);
}

EmailHTMLView::~EmailHTMLView()
{
    // The view first, then the page it showed (the page does not belong to the view).
    delete m_webView;
    delete m_page;
}

void EmailHTMLView::setLinkOpener(LinkOpener opener)
{
    m_opener = opener;
    if (m_page)
        m_page->setLinkOpener(opener);
    if (m_fallback)
        m_fallback->setLinkOpener(opener);
}

void EmailHTMLView::warmUp()
{
    if (!m_page || m_warmingUp || m_warm || m_loads > 0)
        return;
    m_warmingUp = true;
    m_page->showDocument(QStringLiteral("<!DOCTYPE html><html><head></head><body></body></html>"));
}

void EmailHTMLView::setContent(const EmailHTMLInputs &inputs)
{
    if (!m_document.needsLoad(inputs))
        return;
    m_document.recordLoad(inputs);
    ++m_loads;
    const QString document = EmailHTMLDocument::prepare(inputs, palette().color(QPalette::Link));
    if (m_fallback) {
        m_fallback->setTextScale(inputs.textScale);
        m_fallback->setText(EmailHTMLDocument::plainText(document));
        emit loadFinished(true);
        return;
    }
    m_zoom = std::clamp(inputs.textScale > 0 ? inputs.textScale : 1.0, 0.25, 5.0);
    m_page->setRemoteImagesAllowed(inputs.allowsRemoteImages);
    m_page->setZoomFactor(m_zoom);
    m_page->showDocument(document);
}

void EmailHTMLView::showContextMenu(const QPoint &position)
{
    // Copying only: no reload, back, source view, saving or opening in a new window.
    QWebEngineContextMenuRequest *request = m_webView->lastContextMenuRequest();
    QMenu menu(this);
    menu.addAction(m_page->action(QWebEnginePage::Copy));
    if (request && MessageLinkPolicy::opensExternally(request->linkUrl()))
        menu.addAction(m_page->action(QWebEnginePage::CopyLinkToClipboard));
    menu.addSeparator();
    menu.addAction(m_page->action(QWebEnginePage::SelectAll));
    menu.exec(m_webView->mapToGlobal(position));
}

} // namespace pelmar
