// libFuzzer target for the update feed reader: any bytes either give an item whose version
// is a plain dotted number and whose download page is HTTPS, or a typed error; the payload
// is read only when the verifier accepts it.
#include "platform/SoftwareUpdater.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte decides whether the signature holds, so the payload reader is reached.
    const bool accept = data[0] & 1;
    const QByteArray document(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    bool verifierCalled = false;
    const auto verifier = [&](const QByteArray &, const QByteArray &) {
        verifierCalled = true;
        return accept;
    };
    try {
        const pelmar::UpdateItem item = pelmar::SoftwareUpdater::readFeed(document, verifier);
        if (!accept || !verifierCalled)
            std::abort();
        qsizetype suffix = 0;
        if (QVersionNumber::fromString(item.version, &suffix).isNull() || suffix != item.version.size())
            std::abort();
        if (item.downloadPage.scheme() != QLatin1String("https") || item.displayVersion.trimmed().isEmpty())
            std::abort();
    } catch (const pelmar::UpdateCheckError &) {
    }
    return 0;
}
