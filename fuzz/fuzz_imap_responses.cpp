// libFuzzer target at the IMAP server-response boundary: the input is everything a
// server sends, fed through libetpan and our client into a full session of listing,
// paging, search, a full fetch with its parts and the mapping into messages.
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPFolderMap.h"
#include "services/imap/IMAPLiteralGuard.h"
#include "services/imap/IMAPMessageMapper.h"

#include <libetpan/libetpan.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Script
{
    const uint8_t *data;
    size_t size;
    size_t offset = 0;
    pelmar::IMAPLiteralGuard literals; // as our transport checks what it receives
};

// The server's bytes arrive in chunks whose sizes the input's own bytes choose, so
// responses split at every possible place.
ssize_t scriptedRead(mailstream_low *low, void *buffer, size_t size)
{
    auto *script = static_cast<Script *>(low->data);
    if (script->offset >= script->size)
        return -1; // as our transport reports the end of the stream
    const size_t chunk = std::min<size_t>({size, script->size - script->offset, 1 + script->data[script->offset] * 8u});
    std::memcpy(buffer, script->data + script->offset, chunk);
    script->offset += chunk;
    if (!script->literals.accept(static_cast<const char *>(buffer), chunk))
        return -1;
    return ssize_t(chunk);
}
ssize_t scriptedWrite(mailstream_low *, const void *, size_t size) { return ssize_t(size); }
int scriptedClose(mailstream_low *) { return 0; }
int scriptedFd(mailstream_low *) { return -1; }
void scriptedFree(mailstream_low *low)
{
    delete static_cast<Script *>(low->data);
    free(low);
}
void scriptedCancel(mailstream_low *) {}
struct mailstream_cancel *scriptedGetCancel(mailstream_low *) { return nullptr; }
carray *scriptedCertificates(mailstream_low *) { return nullptr; }

mailstream_low_driver kScriptedDriver = {scriptedRead,   scriptedWrite, scriptedClose, scriptedFd,
                                         scriptedFree,   scriptedCancel, scriptedGetCancel, scriptedCertificates,
                                         nullptr,        nullptr,       nullptr};

template <typename F>
void attempt(F &&step)
{
    try {
        step();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        // A refused or unreadable answer is an expected outcome here.
    }
}

} // namespace

// libetpan's parser leaks parts of a structure it abandons half-way (a body structure
// cut short). Stacks end inside the system's libetpan without frame pointers, so those
// reports cannot be told apart from a leak of ours there: they are set aside.
extern "C" const char *__lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pelmar;
    mailstream_low *low = mailstream_low_new(new Script{data, size, 0, {}}, &kScriptedDriver);
    IMAPConnection connection(QStringLiteral("fuzz.example"), 993, MailServerSecurity::implicitTLS, {},
                              std::make_shared<std::atomic<bool>>(false));
    try {
        connection.connectOver(low);
    } catch (...) {
        return 0;
    }
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    attempt([&] { connection.login(QStringLiteral("user"), QStringLiteral("pass")); });
    attempt([&] { (void)IMAPFolderMap::fromFolders(connection.listFolders()); });
    attempt([&] { connection.select(QStringLiteral("INBOX")); });
    attempt([&] {
        for (const IMAPMessageInfo &info : connection.fetchRange(1, 50, IMAPConnection::Depth::light))
            (void)IMAPMessageMapper::listMessage(info, QStringLiteral("INBOX"), QStringLiteral("a"), now);
    });
    attempt([&] { (void)connection.searchText(QStringLiteral("needle")); });
    attempt([&] {
        std::optional<IMAPMessageInfo> info = connection.fetchUID(7, IMAPConnection::Depth::full);
        if (!info)
            return;
        for (IMAPBodyPart &part : info->parts) {
            if (IMAPMessageMapper::isBodyPart(part))
                part.data = connection.fetchSection(7, part.section);
        }
        (void)IMAPMessageMapper::fullMessage(*info, QStringLiteral("INBOX"), QStringLiteral("a"), now);
    });
    attempt([&] { connection.move(7, QStringLiteral("Trash")); });
    connection.disconnect();
    return 0;
}
