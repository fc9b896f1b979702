// Signature-logo processing on QImageReader and QImageWriter: every attempt decodes the
// picked bytes directly at the size it needs, so no full-size image is made and scaled.
#include "support/SignatureLogoProcessor.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>

#include <cmath>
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
// whatever it carried) do not travel with every message.
QImage withoutMetadata(const QImage &image)
{
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    bare.setColorTable(image.colorTable());
    return bare.copy();
}

// The size the decoder will really produce. QImageReader reports a GIF's first frame,
// but the GIF decodes to its logical screen, which may be far larger.
QSize decodedSize(const QByteArray &data, QSize reported)
{
    if (data.size() >= 10 && (data.startsWith("GIF87a") || data.startsWith("GIF89a"))) {
        const int screenWidth = uchar(data[6]) | (uchar(data[7]) << 8);
        const int screenHeight = uchar(data[8]) | (uchar(data[9]) << 8);
        return QSize(std::max(screenWidth, reported.width()), std::max(screenHeight, reported.height()));
    }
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

// What one decoded pixel takes: palette and grey images come out as 32-bit colour, 16-bit
// sources as 64-bit.
qint64 decodedBytesPerPixel(QImage::Format declared)
{
    if (declared == QImage::Format_Invalid)
        return 4;
    return std::max<qint64>(4, (QImage::toPixelFormat(declared).bitsPerPixel() + 7) / 8);
}

// Qt's own allocation limit is process-wide and by default below our cap, which would
// refuse, as a failed compression, images that passed the header check. While a logo is
// processed it is raised to the cap (never lowered, never lifted when unset), under one
// lock so that two calls cannot restore each other's value.
class AllocationLimitScope
{
public:
    explicit AllocationLimitScope(qint64 capBytes) : m_locker(&mutex()), m_previous(QImageReader::allocationLimit())
    {
        const int wanted = int(capBytes / (1024 * 1024));
        if (m_previous > 0 && m_previous < wanted)
            QImageReader::setAllocationLimit(wanted);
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
    if (!fullSize.isValid() || fullSize.isEmpty()
        || qint64(fullSize.width()) * qint64(fullSize.height()) * decodedBytesPerPixel(declaredFormat)
            > maximumDecodedBytes)
        throw SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::unreadableImage);

    const AllocationLimitScope allocationLimit(maximumDecodedBytes);

    // Any other decoder makes the full image at every attempt, so it is decoded once and
    // each size of the ladder is scaled from it.
    std::optional<QImage> decodedOnce;
    if (!decodesScaled) {
        Source source(data);
        decodedOnce = withoutMetadata(source.reader.read());
    }

    const bool hasAlpha = sourceHasAlpha(data, decodedOnce ? &*decodedOnce : nullptr);
    std::optional<QByteArray> latest;
    for (const int longest : sizeLadder) {
        QImage thumbnail;
        if (decodedOnce) {
            thumbnail = boundedTo(*decodedOnce, longest);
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
