// libFuzzer target for the strict JSON codec: any text either fails with a DecodeError or
// gives records that read back from their own encoding unchanged.
#include "models/MailDraft.h"
#include "models/OAuthToken.h"
#include "models/PendingSend.h"
#include "platform/JsonCodec.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace pelmar;

template <class T>
void roundTrips(const QByteArray &bytes)
{
    T value;
    try {
        value = json::decode<T>(bytes);
    } catch (const json::DecodeError &error) {
        // The message names the path it reports.
        if (!error.path().isEmpty() && !error.message().contains(error.path()))
            std::abort();
        return;
    }
    QByteArray encoded;
    try {
        encoded = json::encode(value);
    } catch (const json::EncodeError &) {
        return; // numbers JSON cannot hold, such as a date read as 1e400
    }
    // Read back and written again, the record gives the same text.
    if (json::encode(json::decode<T>(encoded)) != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrips<QList<MailDraft>>(bytes);
    roundTrips<QList<PendingSend>>(bytes);
    roundTrips<OAuthToken>(bytes);
    roundTrips<QMap<QString, QList<qint64>>>(bytes);
    return 0;
}
