// libFuzzer target for link detection and the plain-text linkifier: detected ranges lie in
// the text, in order, without overlap, with valid URLs, as the expression form finds them;
// the styled text never faults.
#include "support/html/LinkDetector.h"
#include "support/html/MessageLinkifier.h"
#include "support/html/RichMessageRenderer.h"

#include "../tests/support/html/LinkDetectorReference.h"
#include "../tests/support/html/MessageLinkifierReference.h"

#include <QGuiApplication>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool asUTF16 = data[0] & 1;
    ++data;
    --size;
    const QString text = asUTF16 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2))
                                 : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    qsizetype previousEnd = 0;
    for (const pelmar::DetectedLink &link : pelmar::LinkDetector::links(text)) {
        if (link.start < previousEnd || link.length <= 0 || link.start + link.length > text.size()
            || !link.url.isValid())
            std::abort();
        previousEnd = link.start + link.length;
    }
    // Small texts: the scan finds what the one expression it replaced found.
    if (text.size() <= 2048 && pelmar::LinkDetector::links(text) != pelmar::test::referenceLinks(text))
        std::abort();

    const auto styled = pelmar::MessageLinkifier::attributedString(text, 13);
    if (styled->characterCount() > text.size() + 1)
        std::abort(); // embedding only ever shortens the text

    // Small texts: the document built once equals the text edited match by match.
    if (text.size() <= 2048) {
        const auto reference = pelmar::test::referenceAttributedString(text, 13);
        if (styled->toRawText() != reference->toRawText())
            std::abort();
        QTextCursor a(styled.get()), b(reference.get());
        for (int position = 1; position < styled->characterCount(); ++position) {
            a.setPosition(position);
            b.setPosition(position);
            if (a.charFormat() != b.charFormat())
                std::abort();
        }
    }

    QTextDocument composed;
    QTextCursor(&composed).insertText(text);
    (void)pelmar::RichMessageRenderer::html(composed);
    return 0;
}
