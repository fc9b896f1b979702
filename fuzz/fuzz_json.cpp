// libFuzzer target for the strict JSON codec: any text either fails with a DecodeError or
// gives records that read back from their own encoding unchanged; and a string member
// taken out of a document in place is the one Qt's reader sees there.
#include "models/MailDraft.h"
#include "models/OAuthToken.h"
#include "models/PendingSend.h"
#include "platform/JsonCodec.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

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

// Where Qt's reader sees exactly one such member holding a string, taking it out in place
// gives the same text and leaves the rest of the object as it was.
void takesTheMemberQtSees(const QByteArray &bytes)
{
    QByteArray document = bytes;
    const std::optional<QByteArray> taken = json::takeStringMember(document, QLatin1StringView("contentBytes"));
    if (!taken) {
        if (document != bytes)
            std::abort();
    }
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
    // One plain mention only, so that no escaped or repeated key hides from the count; and
    // only the escapes JSON defines (Qt's reader takes "\2" as "2", which is refused here).
    if (error.error != QJsonParseError::NoError || !parsed.isObject() || bytes.count("contentBytes") != 1)
        return;
    for (qsizetype i = bytes.indexOf('\\'); i >= 0; i = bytes.indexOf('\\', i + 2)) {
        if (i + 1 >= bytes.size() || !QByteArrayView("\"\\/bfnrt").contains(bytes[i + 1]))
            return;
    }
    const QJsonValue value = parsed.object().value(QLatin1StringView("contentBytes"));
    if (!value.isString())
        return;
    if (!taken || *taken != value.toString().toUtf8())
        std::abort();
    QJsonObject expected = parsed.object();
    expected.insert(QLatin1StringView("contentBytes"), QString());
    const QJsonDocument rest = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || rest.object() != expected)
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
    takesTheMemberQtSees(bytes);
    return 0;
}
