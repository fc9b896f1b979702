// Prepares a received HTML body for the reader: inline images put in place of their
// references, active content stripped, remote loads kept or dropped, bare addresses linked.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace pelmar {

class EmailHTMLTransformer
{
public:
    EmailHTMLTransformer() = delete;

    // Inline sources first, then sanitising, then (with remote images allowed) https for
    // protocol-relative addresses, then links in text nodes. Never fails: when the
    // expression engine gives up on a pathological body, the body comes back as escaped
    // text rather than half-cleaned markup.
    //
    // A key of `inlineImageSources` is replaced, ignoring case, only where it stands as a
    // whole reference ("cid:img1" never rewrites inside "cid:img10"); a value that is not
    // an image data URL as made by inlineImageSource() is ignored.
    static QString render(const QString &html, const QHash<QString, QString> &inlineImageSources,
                          bool allowsRemoteImages);

    // The texts under which an inline image may be referenced: "cid:" with the Content-ID
    // as received, "cid:" with it unbracketed and percent-decoded, and the
    // Content-Location. Distinct, in no particular order.
    static QStringList inlineImageReferences(const std::optional<QString> &contentID,
                                             const std::optional<QString> &contentLocation);

    // Whether the body would load anything from the network (remote or protocol-relative
    // src/background, remote srcset, remote CSS url()).
    static bool containsRemoteContent(const QString &html);

    // "data:" media type ";base64," data, or nothing when the media type is not
    // image/<subtype> with a subtype of [A-Za-z0-9.+-] only.
    static std::optional<QString> inlineImageSource(const QString &mimeType, const QByteArray &data);

private:
    static QString sanitize(const QString &html, bool allowsRemoteImages);
    // The linked text is written into `spare` when it has room (and returned from it).
    static QString linkifyTextNodes(const QString &html, QString &spare);
    static QString linkify(QStringView text);
};

} // namespace pelmar
