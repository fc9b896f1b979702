// libFuzzer target for the HTML body transformer: render and the remote-content test on
// any text must not fault, and on small well-formed texts must equal the plain rendering
// that applies every expression with the engine's own global search.
#include "support/html/EmailHTMLTransformer.h"

#include "../tests/support/html/EmailHTMLTransformerReference.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    const bool remote = flags & 1;
    const bool asUTF16 = flags & 2;
    const QString html = asUTF16 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2))
                                 : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    static const QHash<QString, QString> sources{
        {QStringLiteral("cid:a"), QStringLiteral("data:image/png;base64,AAAA")},
        {QStringLiteral("cid:ab"), QStringLiteral("data:image/gif;base64,R0lG")},
        {QStringLiteral("img.png"), QStringLiteral("data:image/jpeg;base64,/9j/")},
    };
    const QString rendered = pelmar::EmailHTMLTransformer::render(html, sources, remote);
    const bool remoteContent = pelmar::EmailHTMLTransformer::containsRemoteContent(html);
    (void)pelmar::EmailHTMLTransformer::inlineImageReferences(html.left(64), html.right(64));

    if (html.size() <= 4096 && QStringView(html).isValidUtf16()) {
        const auto expected = pelmar::test::referenceRender(html, remote);
        if (expected && pelmar::EmailHTMLTransformer::render(html, {}, remote) != *expected)
            std::abort();
        const auto expectedRemote = pelmar::test::referenceContainsRemoteContent(html);
        if (expectedRemote && remoteContent != *expectedRemote)
            std::abort();
    }
    (void)rendered;
    return 0;
}
