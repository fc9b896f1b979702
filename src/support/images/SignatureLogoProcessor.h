// Checks, scales down and re-encodes a picked signature logo so the stored logo stays
// small: PNG when the image has transparency, JPEG otherwise.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QImage;

namespace pelmar {

struct ProcessedSignatureLogo
{
    QByteArray data;
    QString mimeType;
    QString fileName;
    qint64 originalByteCount = 0;

    friend bool operator==(const ProcessedSignatureLogo &, const ProcessedSignatureLogo &) = default;
};

class SignatureLogoProcessorError : public Error
{
public:
    enum class Kind { fileTooLarge, unreadableImage, compressionFailed };

    explicit SignatureLogoProcessorError(Kind kind) : Error(sentence(kind)), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }

private:
    static QString sentence(Kind kind)
    {
        switch (kind) {
        case Kind::fileTooLarge:
            return QStringLiteral("Choose an image smaller than 50 MB.");
        case Kind::unreadableImage:
            return QStringLiteral("That file could not be read as an image.");
        case Kind::compressionFailed:
            break;
        }
        return QStringLiteral("Pelmar could not compress that image. Try a PNG or JPEG instead.");
    }

    Kind m_kind;
};

class SignatureLogoProcessor
{
public:
    SignatureLogoProcessor() = delete;

    static constexpr qint64 maximumInputBytes = 52'428'800;
    static constexpr qint64 targetBytes = 1'200'000;
    static constexpr int sizeLadder[] = {1200, 1000, 800, 650, 500, 400, 320};
    static constexpr int jpegQuality = 82;
    // Images whose decoded pixels would take more than this are refused as unreadable
    // before any decoding, whatever their file size.
    static constexpr qint64 maximumDecodedBytes = 256LL * 1024 * 1024;

    // Throws SignatureLogoProcessorError.
    static ProcessedSignatureLogo process(const QByteArray &data, const QString &originalFileName);
    // The same with another size target (the first encoding at most this many bytes is
    // taken; with none, the smallest size's).
    static ProcessedSignatureLogo process(const QByteArray &data, const QString &originalFileName,
                                          qint64 acceptedBytes);

private:
    // `decoded`, when given, is the first image already decoded from `data`.
    static bool sourceHasAlpha(const QByteArray &data, const QImage *decoded = nullptr);
    static std::optional<QByteArray> encodedData(const QImage &image, const char *type, std::optional<int> quality);
    static QString optimizedFileName(const QString &fileName, const QString &extension);
};

} // namespace pelmar
