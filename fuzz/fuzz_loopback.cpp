// libFuzzer target for the sign-in listener's judging of a request head: whatever the
// bytes, an accepted callback is on the local host and port and at the callback path,
// so no request can choose where the rebuilt URL points.
#include "services/signin/LoopbackOAuthReceiver.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using pelmar::LoopbackOAuthReceiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const auto &[host, path] : {std::pair{QStringLiteral("127.0.0.1"), QStringLiteral("/oauth2redirect")},
                                     std::pair{QStringLiteral("localhost"), QStringLiteral("/")}}) {
        const LoopbackOAuthReceiver::Verdict verdict = LoopbackOAuthReceiver::judgeRequest(head, host, 4242, path);
        if (verdict.kind != LoopbackOAuthReceiver::Verdict::Kind::callback)
            continue;
        const QUrl &url = verdict.url;
        if (!url.isValid() || url.scheme() != u"http" || url.host() != host || url.port() != 4242
            || url.path() != path || !url.userInfo().isEmpty() || !head.startsWith("GET "))
            std::abort();
    }
    return 0;
}
