// libFuzzer target at the IMAP server-response boundary: the input is what a server sends,
// checked by our response guard as the transport checks it, parsed by libetpan's response
// parser, and every parsed answer read by the client's own code (messages with their
// dates, addresses, flags and body parts, folders, search results) and mapped into
// messages. One session serves the whole run: no connection, thread or command per input,
// so an input costs only its own parsing.
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPFolderMap.h"
#include "services/imap/IMAPMessageMapper.h"
#include "services/imap/MailResponseGuard.h"

#include <libetpan/libetpan.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Exported by libetpan though missing from its headers' export list: the two halves of
// reading one answer, as every command does after sending.
extern "C" char *mailimap_read_line(mailimap *session);
extern "C" int mailimap_parse_response(mailimap *session, struct mailimap_response **result);

namespace {

struct Script
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    pelmar::MailResponseGuard guard; // as our transport checks what it receives
};

Script script;

// The server's bytes arrive in chunks whose sizes the input's own bytes choose, so
// answers split at every possible place.
ssize_t scriptedRead(mailstream_low *, void *buffer, size_t size)
{
    if (script.offset >= script.size)
        return -1; // as our transport reports the end of the stream
    const size_t chunk = std::min<size_t>({size, script.size - script.offset, 1 + script.data[script.offset] * 8u});
    std::memcpy(buffer, script.data + script.offset, chunk);
    script.offset += chunk;
    if (!script.guard.accept(static_cast<const char *>(buffer), chunk))
        return -1;
    return ssize_t(chunk);
}
ssize_t scriptedWrite(mailstream_low *, const void *, size_t size) { return ssize_t(size); }
int scriptedClose(mailstream_low *) { return 0; }
int scriptedFd(mailstream_low *) { return -1; }
void scriptedFree(mailstream_low *low) { free(low); }
void scriptedCancel(mailstream_low *) {}
struct mailstream_cancel *scriptedGetCancel(mailstream_low *) { return nullptr; }
carray *scriptedCertificates(mailstream_low *) { return nullptr; }

mailstream_low_driver kScriptedDriver = {scriptedRead,   scriptedWrite, scriptedClose, scriptedFd,
                                         scriptedFree,   scriptedCancel, scriptedGetCancel, scriptedCertificates,
                                         nullptr,        nullptr,       nullptr};

mailimap *session()
{
    static mailimap *shared = [] {
        mailimap *s = mailimap_new(0, nullptr);
        mailstream_low *low = mailstream_low_new(nullptr, &kScriptedDriver);
        // The buffer the client reads with: reads of up to 1 MiB.
        s->imap_stream = mailstream_new(low, 1048576);
        return s;
    }();
    return shared;
}

// What the client does with one parsed answer, whichever command it answers.
void readAnswer(mailimap *s)
{
    using namespace pelmar;
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    const QString folder = QStringLiteral("INBOX");
    if (const mailimap_selection_info *selection = s->imap_selection_info)
        (void)IMAPSelection{selection->sel_has_exists ? selection->sel_exists : 0, selection->sel_uidvalidity};
    mailimap_response_info *answer = s->imap_response_info;
    if (!answer)
        return;
    if (answer->rsp_fetch_list) {
        int mapped = 0;
        for (clistiter *it = clist_begin(answer->rsp_fetch_list); it; it = clist_next(it)) {
            IMAPMessageInfo info = imapdetail::messageInfo(clist_content(it));
            const std::optional<QByteArray> data = imapdetail::sectionData(clist_content(it));
            // Mapping costs far more than parsing: a few records per answer show it all.
            if (!info.uid || ++mapped > 4)
                continue;
            (void)IMAPMessageMapper::listMessage(info, folder, QStringLiteral("a"), now);
            if (!info.hasBodyStructure)
                continue;
            for (IMAPBodyPart &part : info.parts) {
                if (IMAPMessageMapper::isBodyPart(part) && data)
                    part.data = *data;
                else if (data)
                    (void)IMAPMessageMapper::decodedData(part, *data);
            }
            (void)IMAPMessageMapper::fullMessage(info, folder, QStringLiteral("a"), now);
        }
    }
    if (answer->rsp_mailbox_list) {
        QList<IMAPFolder> folders;
        for (clistiter *it = clist_begin(answer->rsp_mailbox_list); it; it = clist_next(it)) {
            if (std::optional<IMAPFolder> f = imapdetail::folder(clist_content(it)))
                folders.append(std::move(*f));
        }
        (void)IMAPFolderMap::fromFolders(folders);
    }
    if (answer->rsp_search_result)
        (void)imapdetail::uids(answer->rsp_search_result);
}

} // namespace

// libetpan's parser leaks parts of a structure it abandons half-way (a body structure
// cut short). Stacks end inside the system's libetpan without frame pointers, so those
// reports cannot be told apart from a leak of ours there: they are set aside.
extern "C" const char *__lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mailimap *s = session();
    script.data = data;
    script.size = size;
    script.offset = 0;
    script.guard = pelmar::MailResponseGuard(pelmar::MailResponseGuard::Protocol::imap);
    // Nothing of the previous input is left to parse.
    s->imap_stream->read_buffer_len = 0;
    s->imap_state = MAILIMAP_STATE_SELECTED;
    for (int answers = 0; answers < 16; ++answers) {
        script.guard.commandSent();
        if (!mailimap_read_line(s))
            break;
        mailimap_response *response = nullptr;
        if (mailimap_parse_response(s, &response) != MAILIMAP_NO_ERROR)
            break;
        readAnswer(s);
        mailimap_response_free(response);
    }
    return 0;
}
