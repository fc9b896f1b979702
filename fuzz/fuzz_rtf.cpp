// libFuzzer target for the RTF reader: any bytes read without fault, and what was read
// writes out and reads back to the same text.
#include "support/richtext/RtfReader.h"
#include "support/richtext/RtfWriter.h"

#include <QGuiApplication>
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

namespace {

// The text the writer can carry: it leaves out control characters other than tab and the
// object and frame markers.
QString carried(const QTextDocument &doc)
{
    QString text = doc.toRawText();
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t') || u == 0xFFFC || u == 0xFDD0 || u == 0xFDD1;
    });
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray rtf(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto first = pelmar::RtfReader::read(rtf);
    const QByteArray written = pelmar::RtfWriter::write(*first);
    for (const char byte : written) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            std::abort();
    }
    const auto second = pelmar::RtfReader::read(written);
    if (carried(*first) != carried(*second))
        std::abort();
    return 0;
}
