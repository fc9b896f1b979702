// libFuzzer target for the received-text normaliser: any text, read as UTF-8 or as raw
// UTF-16 code units (lone surrogates included), must normalise without fault.
#include "support/mime/MailTextNormalizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool asUTF16 = data[0] & 1;
    ++data;
    --size;
    const QString input = asUTF16
        ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2))
        : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString output = pelmar::MailTextNormalizer::normalize(input);

    // The result is well-formed UTF-16: the repair steps never split or invent surrogates.
    const qsizetype n = output.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = output[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !output[i + 1].isLowSurrogate())
                std::abort();
            ++i;
        } else if (c.isLowSurrogate()) {
            std::abort();
        }
    }
    return 0;
}
