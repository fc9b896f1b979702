// The HTML view's logic without a web engine: the responsive wrapper around a rendered
// body, and the record of the last load that decides whether new inputs need a reload.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>

namespace pelmar {

struct EmailHTMLInputs
{
    QString html;                               // the body as received
    QHash<QString, QString> inlineImageSources; // reference → data: URL
    bool allowsRemoteImages = false;
    double textScale = 1.0;                     // the body text scale of the text size
};

class EmailHTMLDocument
{
public:
    // The integer percentage of a text scale, halves away from zero (1.35 → 135).
    static int percentage(double textScale);

    // The style inserted into each body: fit to the width, padding, images scaled down,
    // the text size and the link colour.
    static QString wrapperHead(double textScale, const QColor &linkColor);

    // Inserts the wrapper head before the first "</head>" (any letter case), or wraps
    // the rendered text in html, head and body elements when it has none.
    static QString responsiveDocument(const QString &rendered, double textScale, const QColor &linkColor);

    // Render (sanitise, inline images, remote loads per the choice), then wrap.
    static QString prepare(const EmailHTMLInputs &inputs, const QColor &linkColor);

    // The text of a document, for showing a body without the web engine. Nothing the
    // document names (style sheets, images, local files) is loaded.
    static QString plainText(const QString &document);

    // True when `inputs` differ from those of the last recorded load (or nothing was
    // loaded yet): the body, the image map, the remote-image choice or the scale.
    bool needsLoad(const EmailHTMLInputs &inputs) const;
    void recordLoad(const EmailHTMLInputs &inputs) { m_loaded = inputs; }
    const std::optional<EmailHTMLInputs> &lastLoad() const { return m_loaded; }

private:
    std::optional<EmailHTMLInputs> m_loaded;
};

} // namespace pelmar
