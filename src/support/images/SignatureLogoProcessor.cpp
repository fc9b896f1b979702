// Signature-logo processing on QImageReader and QImageWriter: every attempt decodes the
// picked bytes directly at the size it needs, so no full-size image is made and scaled.
#include "support/images/SignatureLogoProcessor.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>

#include <cmath>
#include <limits>
#include <memory>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// A reader over the picked bytes, oriented as the image says.
struct Source
{
    explicit Source(const QByteArray &data)
    {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setAutoTransform(true);
    }

    QBuffer buffer;
    QImageReader reader;
};

// The size whose longer side is at most `longest`, never larger than the image itself.
QSize fitted(QSize size, int longest)
{
    const int side = std::max(size.width(), size.height());
    if (side <= longest)
        return size;
    const double scale = double(longest) / side;
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

// The pixels alone: text chunks and other metadata of the picked file (authors, comments,
// whatever it carried) do not travel with every message. Applied to each thumbnail, never
// to the full image, so that the full image exists only once.
QImage withoutMetadata(const QImage &image)
{
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    bare.setColorTable(image.colorTable());
    return bare.copy();
}

quint32 littleEndian(const QByteArray &data, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | uchar(data[at + i]);
    return value;
}

quint32 bigEndian32(const QByteArray &data, qsizetype at)
{
    return quint32(uchar(data[at])) << 24 | quint32(uchar(data[at + 1])) << 16 | quint32(uchar(data[at + 2])) << 8
        | quint32(uchar(data[at + 3]));
}

// The largest PNG an icon holds. QImageReader reports the icon directory's entry, which
// says at most 256 x 256, but an entry that is a PNG decodes to the PNG's own size.
QSize largestEmbeddedPng(const QByteArray &data)
{
    QSize largest;
    const quint32 count = littleEndian(data, 4, 2);
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype entry = 6 + qsizetype(i) * 16;
        if (entry + 16 > data.size())
            break;
        const qsizetype offset = littleEndian(data, entry + 12, 4);
        static const QByteArray pngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
        if (offset < 0 || offset + 24 > data.size() || data.mid(offset, 8) != pngSignature)
            continue;
        // The PNG header chunk comes first: its width and height, each up to 2^31 - 1.
        const qint64 width = bigEndian32(data, offset + 16);
        const qint64 height = bigEndian32(data, offset + 20);
        const int w = int(std::min<qint64>(width, std::numeric_limits<int>::max()));
        const int h = int(std::min<qint64>(height, std::numeric_limits<int>::max()));
        largest = largest.expandedTo(QSize(w, h));
    }
    return largest;
}

// The size the decoder will really produce, where the container reports another: a GIF's
// first frame, where the GIF decodes to its logical screen; an icon's directory entry,
// where a PNG inside decodes to its own size.
QSize decodedSize(const QByteArray &data, QSize reported)
{
    if (data.size() >= 10 && (data.startsWith("GIF87a") || data.startsWith("GIF89a"))) {
        const int screenWidth = uchar(data[6]) | (uchar(data[7]) << 8);
        const int screenHeight = uchar(data[8]) | (uchar(data[9]) << 8);
        return QSize(std::max(screenWidth, reported.width()), std::max(screenHeight, reported.height()));
    }
    const bool icon = data.size() >= 6 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0;
    if (icon)
        return reported.expandedTo(largestEmbeddedPng(data));
    return reported;
}

// At most `longest` pixels on the longer side, whatever size the decoder gave.
QImage boundedTo(const QImage &image, int longest)
{
    if (image.isNull() || std::max(image.width(), image.height()) <= longest)
        return image;
    return image.scaled(fitted(image.size(), longest), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool formatUsesAlpha(QImage::Format format) { return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha; }

// Smooth scaling works on opaque or premultiplied pixels and converts any other image to
// them first, into a second full-size copy at every size of the ladder. The one full-size
// image is brought there once instead: in place where the pixel size stays (straight alpha
// to premultiplied), otherwise into a copy that replaces the smaller original.
void convertToScalerFormat(QImage &image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return;
    default:
        break;
    }
    const bool deep = image.depth() > 32;
    if (image.hasAlphaChannel())
        image.convertTo(deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied);
    else
        image.convertTo(deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
}

// What one decoded pixel takes: palette and grey images come out as 32-bit colour, 16-bit
// sources as 64-bit.
qint64 decodedBytesPerPixel(QImage::Format declared)
{
    if (declared == QImage::Format_Invalid)
        return 4;
    return std::max<qint64>(4, (QImage::toPixelFormat(declared).bitsPerPixel() + 7) / 8);
}

// Qt's allocation limit is process-wide and bounds every image a decoder allocates, also
// one nested in a container. While a logo is processed it is set to the cap: by default it
// is lower and would refuse, as a failed compression, images that passed the size check;
// unset or higher, it would let a container that reports a smaller size than it decodes
// to allocate past the cap. One lock keeps two calls from restoring each other's value.
class AllocationLimitScope
{
public:
    explicit AllocationLimitScope(qint64 capBytes) : m_locker(&mutex()), m_previous(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(int(capBytes / (1024 * 1024)));
    }
    ~AllocationLimitScope() { QImageReader::setAllocationLimit(m_previous); }

    AllocationLimitScope(const AllocationLimitScope &) = delete;
    AllocationLimitScope &operator=(const AllocationLimitScope &) = delete;

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    QMutexLocker<QMutex> m_locker;
    int m_previous;
};

} // namespace

ProcessedSignatureLogo SignatureLogoProcessor::process(const QByteArray &data, const QString &originalFileName)
{
    return process(data, originalFileName, targetBytes);
}

ProcessedSignatureLogo SignatureLogoProcessor::process(const QByteArray &data, const QString &originalFileName,
                                                       qint64 acceptedBytes)
{
    if (data.size() > maximumInputBytes)
        throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::fileTooLarge);

    QSize fullSize;
    QImage::Format declaredFormat = QImage::Format_Invalid;
    bool decodesScaled = false;
    {
        Source source(data);
        if (!source.reader.canRead())
            throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::unreadableImage);
        fullSize = decodedSize(data, source.reader.size());
        declaredFormat = source.reader.imageFormat();
        // Only the JPEG decoder makes a smaller image without decoding the full one first.
        decodesScaled = source.reader.format() == "jpeg";
    }
    // The claim is checked before anything is decoded: a small file can describe an image
    // of billions of pixels.
    const auto overTheCap = [](QSize size, QImage::Format format) {
        return qint64(size.width()) * qint64(size.height()) * decodedBytesPerPixel(format) > maximumDecodedBytes;
    };
    if (!fullSize.isValid() || fullSize.isEmpty() || overTheCap(fullSize, declaredFormat))
        throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::unreadableImage);

    const AllocationLimitScope allocationLimit(maximumDecodedBytes);

    // Any other decoder makes the full image at every attempt, so it is decoded once, kept
    // as the only full-size copy, and each size of the ladder is scaled from it.
    std::optional<QImage> decodedOnce;
    if (!decodesScaled) {
        Source source(data);
        decodedOnce = source.reader.read();
        // A format whose reported size still differs from what it decodes to is caught
        // here at the latest; the allocation limit kept it within the cap meanwhile.
        if (decodedOnce->isNull() || overTheCap(decodedOnce->size(), decodedOnce->format()))
            throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::unreadableImage);
    }

    const bool hasAlpha = sourceHasAlpha(data, decodedOnce ? &*decodedOnce : nullptr);
    if (decodedOnce) {
        convertToScalerFormat(*decodedOnce);
        if (decodedOnce->isNull())
            throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::compressionFailed);
    }
    std::optional<QByteArray> latest;
    for (const int longest : sizeLadder) {
        QImage thumbnail;
        if (decodedOnce) {
            thumbnail = withoutMetadata(boundedTo(*decodedOnce, longest));
        } else {
            Source source(data);
            const QSize target = fitted(fullSize, longest);
            if (target != fullSize)
                source.reader.setScaledSize(target);
            thumbnail = boundedTo(withoutMetadata(source.reader.read()), longest);
        }
        if (thumbnail.isNull())
            continue;
        std::optional<QByteArray> encoded = hasAlpha ? encodedData(thumbnail, "png", std::nullopt)
                                                     : encodedData(thumbnail, "jpeg", jpegQuality);
        if (!encoded)
            continue;
        latest = std::move(encoded);
        if (latest->size() <= acceptedBytes)
            break;
    }
    if (!latest)
        throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::compressionFailed);

    return ProcessedSignatureLogo{
        *latest,
        hasAlpha ? u"image/png"_s : u"image/jpeg"_s,
        optimizedFileName(originalFileName, hasAlpha ? u"png"_s : u"jpg"_s),
        qint64(data.size()),
    };
}

bool SignatureLogoProcessor::sourceHasAlpha(const QByteArray &data, const QImage *decoded)
{
    Source source(data);
    // The header's pixel format decides, except for palette and one-bit formats, whose
    // transparency lives in the colour table and only shows once decoded.
    const QImage::Format declared = source.reader.imageFormat();
    switch (declared) {
    case QImage::Format_Invalid:
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        break;
    default:
        return formatUsesAlpha(declared);
    }
    const QImage image = decoded ? *decoded : source.reader.read();
    if (image.isNull())
        return true;
    return image.hasAlphaChannel();
}

std::optional<QByteArray> SignatureLogoProcessor::encodedData(const QImage &image, const char *type,
                                                              std::optional<int> quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, type);
    if (quality)
        writer.setQuality(*quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QString SignatureLogoProcessor::optimizedFileName(const QString &fileName, const QString &extension)
{
    QString name = fileName;
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(u'/');
    // The extension goes first, then the folders, as for a path.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > slash + 1)
        name.truncate(dot);
    name = name.sliced(slash + 1);
    if (name.isEmpty() || name == u"/"_s)
        name = u"signature-logo"_s;
    return name + u"-optimized."_s + extension;
}

} // namespace pelmar
