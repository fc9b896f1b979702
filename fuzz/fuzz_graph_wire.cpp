// libFuzzer target for the Microsoft Graph wire decoding: any answer body must decode as a
// page, an attachment, an error or a profile, or fail with the decoder's error, and the
// mapped page must come out newest first with every message of the answer.
#include "services/graph/MicrosoftGraphService.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Date now = Date::fromSecondsSinceReferenceDate(800'000'000);

    try {
        const MailPage page = MicrosoftGraphService::decodePage(body, QStringLiteral("microsoft:fuzz"), now);
        const auto wire = graphwire::decodeAnswer<graphwire::GraphMessagePage>(body);
        if (page.messages.size() != wire.value.size() || page.nextPageToken != wire.nextLink)
            std::abort();
        for (qsizetype i = 1; i < page.messages.size(); ++i) {
            if (page.messages[i - 1].receivedAt < page.messages[i].receivedAt)
                std::abort();
        }
        for (const MailMessage &message : page.messages) {
            if (message.accountID != QStringLiteral("microsoft:fuzz") || message.id.isNull())
                std::abort();
            for (const IncomingAttachment &attachment : message.attachments) {
                if (attachment.fileName.isEmpty() && attachment.id.isEmpty() && attachment.size < 0)
                    std::abort();
            }
        }
    } catch (const json::DecodeError &) {
    }

    try {
        graphwire::decodeAnswer<graphwire::GraphAttachment>(body);
    } catch (const json::DecodeError &) {
    }
    try {
        graphwire::decodeAnswer<graphwire::GraphProfile>(body);
    } catch (const json::DecodeError &) {
    }
    // Never throws, whatever the failure body holds.
    (void)MicrosoftGraphService::failureText(body);

    // The first line as a Retry-After value: the wait always stays within 1 to 10 s.
    const QByteArray retryAfter = body.left(body.indexOf('\n'));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double wait = MicrosoftGraphService::retryWaitSeconds(retryAfter, attempt);
        if (!(wait >= 1.0 && wait <= 10.0))
            std::abort();
    }
    return 0;
}
