// libFuzzer target for the Responses API answers: any body must decode or fail with the
// decoder's error, and the error-envelope reader must never throw.
#include "platform/JsonCodec.h"
#include "services/ai/OpenAIWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)pelmar::decodeOpenAIErrorMessage(body);
    try {
        const pelmar::OpenAIResponse response = pelmar::OpenAIResponse::decode(body);
        if (const auto part = response.firstOutputText()) {
            if (part->type != QLatin1String("output_text"))
                std::abort();
        }
    } catch (const pelmar::json::DecodeError &) {
    }
    return 0;
}
