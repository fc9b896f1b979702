// Wrapping a rendered body into the responsive document the web view loads.
#include "views/reader/EmailHTMLDocument.h"

#include "support/html/EmailHTMLTransformer.h"

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <cmath>

namespace pelmar {

namespace {

// A plain QTextDocument would read what the markup names from disk while parsing.
class InertDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

} // namespace

QString EmailHTMLDocument::plainText(const QString &document)
{
    InertDocument text;
    text.setHtml(document);
    return text.toPlainText();
}

int EmailHTMLDocument::percentage(double textScale)
{
    return int(std::round(textScale * 100.0));
}

QString EmailHTMLDocument::wrapperHead(double textScale, const QColor &linkColor)
{
    const QString p = QString::number(percentage(textScale));
    // The engine ignores -webkit-text-size-adjust; the view applies the scale as zoom.
    // The link colour comes from the palette, the closest the engine has to a system one.
    return QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<style>\n"
                          "  html, body { max-width: 100% !important; overflow-x: hidden !important; }\n"
                          "  body { margin: 0 !important; padding: 10px !important; box-sizing: border-box !important; "
                          "-webkit-text-size-adjust: ")
        + p
        + QStringLiteral("% !important; }\n"
                         "  img { max-width: 100% !important; height: auto !important; object-fit: contain !important; }\n"
                         "  table { max-width: 100% !important; }\n"
                         "  a { color: ")
        + linkColor.name(QColor::HexRgb)
        + QStringLiteral("; cursor: pointer; overflow-wrap: anywhere; text-decoration: underline; }\n"
                         "</style>");
}

QString EmailHTMLDocument::responsiveDocument(const QString &rendered, double textScale, const QColor &linkColor)
{
    const QString head = wrapperHead(textScale, linkColor);
    const qsizetype at = rendered.indexOf(u"</head>", 0, Qt::CaseInsensitive);
    if (at >= 0) {
        QString document = rendered;
        document.insert(at, head);
        return document;
    }
    return QStringLiteral("<html><head>") + head + QStringLiteral("</head><body>") + rendered
        + QStringLiteral("</body></html>");
}

QString EmailHTMLDocument::prepare(const EmailHTMLInputs &inputs, const QColor &linkColor)
{
    const QString rendered =
        EmailHTMLTransformer::render(inputs.html, inputs.inlineImageSources, inputs.allowsRemoteImages);
    return responsiveDocument(rendered, inputs.textScale, linkColor);
}

bool EmailHTMLDocument::needsLoad(const EmailHTMLInputs &inputs) const
{
    if (!m_loaded)
        return true;
    // A scale that compares unordered (NaN) counts as changed: != is true for it.
    return m_loaded->html != inputs.html || m_loaded->inlineImageSources != inputs.inlineImageSources
        || m_loaded->allowsRemoteImages != inputs.allowsRemoteImages || m_loaded->textScale != inputs.textScale;
}

} // namespace pelmar
