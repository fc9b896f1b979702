// libFuzzer target for the Responses API answers: any body must decode or fail with the
// decoder's error, the error-envelope reader must never throw, and neither must insight decoding.
#include "platform/JsonCodec.h"
#include "services/ai/AIRequestText.h"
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
    // The answer text of a triage request is model output: anything may come back.
    try {
        (void)pelmar::AIRequestText::decodeInsights(QString::fromUtf8(body));
    } catch (const pelmar::json::DecodeError &) {
    }
    return 0;
}
