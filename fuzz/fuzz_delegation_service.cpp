// libFuzzer target for the delegation service's answers: any body must read as each answer
// the admin client takes (workspaces, session, workspace, message page, action, attachment,
// logout) or fail with the strict codec's error; what reads writes and reads back the same,
// and an attachment never decodes past its limit.
#include "models/delegation/AdminMessagePage.h"
#include "models/delegation/AdminSession.h"
#include "models/delegation/AdminWorkspace.h"
#include "models/delegation/AdminWorkspaceChoice.h"
#include "services/delegation/AdminMailService.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelmar;

namespace {

// The framing of the answers whose records have no type of their own: the keys the client
// reads, each through the codec of the real element type.
struct WorkspacesAnswer
{
    QList<AdminWorkspaceChoice> workspaces;
    static WorkspacesAnswer fromJson(const json::ObjectReader &reader)
    {
        return {reader.required<QList<AdminWorkspaceChoice>>(QLatin1StringView("workspaces"))};
    }
};

struct ActAnswer
{
    bool completed = false;
    static ActAnswer fromJson(const json::ObjectReader &reader)
    {
        return {reader.required<bool>(QLatin1StringView("completed"))};
    }
};

struct AttachmentAnswer
{
    QString data;
    qint64 size = 0;
    static AttachmentAnswer fromJson(const json::ObjectReader &reader)
    {
        return {reader.required<QString>(QLatin1StringView("data")),
                reader.required<qint64>(QLatin1StringView("size"))};
    }
};

struct LogoutAnswer
{
    std::optional<bool> signedOut;
    static LogoutAnswer fromJson(const json::ObjectReader &reader)
    {
        return {reader.optional<bool>(QLatin1StringView("signedOut"))};
    }
};

template <class T>
std::optional<T> read(const QByteArray &body)
{
    try {
        return AdminMailService::decodeAnswer<T>(body);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

// A record the client read is written and read back the same.
template <class T>
void readsAndRoundTrips(const QByteArray &body)
{
    const std::optional<T> value = read<T>(body);
    if (value && !(AdminMailService::decodeAnswer<T>(json::encodeValue(value->toJson())) == *value))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto choices = read<WorkspacesAnswer>(body)) {
        for (const AdminWorkspaceChoice &choice : choices->workspaces) {
            if (AdminMailService::decodeAnswer<AdminWorkspaceChoice>(json::encodeValue(choice.toJson())) != choice)
                std::abort();
        }
    }
    readsAndRoundTrips<AdminSession>(body);
    readsAndRoundTrips<AdminWorkspace>(body);
    readsAndRoundTrips<AdminMessagePage>(body);
    (void)read<ActAnswer>(body);
    (void)read<LogoutAnswer>(body);

    if (const auto attachment = read<AttachmentAnswer>(body)) {
        try {
            const QByteArray bytes = AdminMailService::decodeAttachment(attachment->size, attachment->data);
            if (bytes.size() > AdminMailService::maxAttachmentBytes
                || attachment->size > AdminMailService::maxAttachmentBytes)
                std::abort();
        } catch (const AdminServiceError &) {
        }
    }

    return 0;
}
