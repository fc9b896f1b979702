// Fuzzes the readers of the store's persisted records: any bytes under a user-defaults key
// or in a cache payload must decode or fail with a decoding error, never crash, and a
// message that decodes must come back the same after encoding.
#include "models/AIMessageInsights.h"
#include "models/AIMonthlyUsage.h"
#include "models/FollowUpReminder.h"
#include "models/MailAccount.h"
#include "models/MailContact.h"
#include "models/MailFilterRule.h"
#include "models/MailMessage.h"
#include "models/MailTemplate.h"
#include "models/PendingSend.h"
#include "models/ScheduledMessage.h"
#include "models/SignaturePreference.h"
#include "models/SmartFolder.h"
#include "models/SnoozedMessageRecord.h"
#include "stores/AIPreferences.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace pelmar;

template <class T>
void read(const QByteArray &bytes)
{
    try {
        (void)json::decode<T>(bytes);
    } catch (const Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    read<QList<MailAccount>>(bytes);
    read<QMap<QString, SignaturePreference>>(bytes);
    read<QMap<QString, QList<MailContact>>>(bytes);
    read<QList<SnoozedMessageRecord>>(bytes);
    read<QList<ScheduledMessage>>(bytes);
    read<QList<MailTemplate>>(bytes);
    read<QList<SmartFolder>>(bytes);
    read<QList<FollowUpReminder>>(bytes);
    read<QList<MailFilterRule>>(bytes);
    read<AIPreferences>(bytes);
    read<AIMonthlyUsage>(bytes);
    read<QMap<QString, AIMessageInsights>>(bytes);
    read<QList<PendingSend>>(bytes);
    read<QList<QString>>(bytes);
    try {
        const MailMessage message = json::decode<MailMessage>(bytes);
        // The cache's payload rule: what decodes comes back identical, doubles included.
        if (json::decode<MailMessage>(json::encode(message)) != message)
            std::abort();
    } catch (const Error &) {
    }
    return 0;
}
