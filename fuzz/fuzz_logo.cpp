// libFuzzer target for the signature-logo processor: any bytes give a logo whose longest
// side is within the first size of the ladder, in the type it names, or one of its errors.
#include "support/images/SignatureLogoProcessor.h"

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using pelmar::SignatureLogoProcessor;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const pelmar::ProcessedSignatureLogo logo = SignatureLogoProcessor::process(bytes, QStringLiteral("logo.gif"));
        const bool png = logo.mimeType == u"image/png";
        QImage image;
        if (!image.loadFromData(logo.data, png ? "png" : "jpeg"))
            std::abort();
        if (std::max(image.width(), image.height()) > SignatureLogoProcessor::sizeLadder[0])
            std::abort();
        if (logo.originalByteCount != bytes.size())
            std::abort();
    } catch (const pelmar::SignatureLogoProcessorError &) {
    }
    return 0;
}
