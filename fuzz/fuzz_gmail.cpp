// libFuzzer target for Gmail's answers: every wire record decodes or fails cleanly, a
// decoded message always becomes a MailMessage whose attachments carry the part paths,
// and attachment bytes never pass their bound.
#include "services/gmail/GmailMessageDecoder.h"
#include "services/gmail/GmailService.h"
#include "services/gmail/GmailWireRecords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace pelmar;

template <class T>
std::optional<T> decoded(const QByteArray &bytes)
{
    try {
        return gmailwire::decodeAnswer<T>(bytes);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

void checkMessage(const gmailwire::MessageResponse &response)
{
    const Date now = Date::fromSecondsSinceReferenceDate(760'000'000);
    const MailMessage message = GmailMessageDecoder::decodeMessage(response, QStringLiteral("acct"), now);
    if (message.id != response.id || message.threadID != response.threadId || message.accountID != u"acct")
        std::abort();
    if (message.recipients.size() != 1)
        std::abort();
    for (const IncomingAttachment &attachment : message.attachments) {
        if (attachment.id.isEmpty() || attachment.fileName.isEmpty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto message = decoded<gmailwire::MessageResponse>(bytes))
        checkMessage(*message);
    if (const auto thread = decoded<gmailwire::ThreadResponse>(bytes)) {
        for (const gmailwire::MessageResponse &message : thread->messages)
            checkMessage(message);
    }
    (void)decoded<gmailwire::LabelListResponse>(bytes);
    (void)decoded<gmailwire::MessageListResponse>(bytes);
    (void)decoded<gmailwire::GmailErrorResponse>(bytes);

    constexpr qint64 limit = 4096;
    try {
        if (GmailService::attachmentBytes(bytes, QStringLiteral("a.bin"), limit).size() > limit)
            std::abort();
    } catch (const Error &) {
    }

    // Body data: whatever decodes is three bytes for every four characters at most.
    const QString text = QString::fromUtf8(bytes);
    if (const auto body = GmailMessageDecoder::decodeBase64Url(text)) {
        if (body->size() > (text.size() + 3) / 4 * 3)
            std::abort();
    }
    return 0;
}
