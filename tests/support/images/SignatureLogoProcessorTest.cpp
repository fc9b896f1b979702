// Tests of signature-logo processing: the size cap before decoding, unreadable input,
// JPEG or PNG by transparency, the size ladder, orientation and the output file name.
#include "support/images/SignatureLogoProcessor.h"

#include "platform/AllocatorPolicy.h"
#include "common/MemoryPeaks.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using pelmar::ProcessedSignatureLogo;
using pelmar::SignatureLogoProcessor;
using pelmar::SignatureLogoProcessorError;
using namespace Qt::StringLiterals;

namespace {

// Builds image files in memory, some with headers that disagree with what decoding yields, passes
// them to SignatureLogoProcessor::process and checks either the error kind or the result after
// decoding it again. The helpers make the bytes, and decoded reads a finished logo back. The cost
// test runs this same program again as a child process, handing it a file path through an
// environment variable and reading a PEAK line from its output. QImageReader's allocation limit is
// shared by the whole process, so the tests that touch it also check or restore it.
QByteArray encoded(const QImage &image, const char *format,
                   QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage picture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    // A new QImage holds uninitialised pixels, so the fill must come before painting. White also
    // makes an ARGB32 picture fully opaque until a test clears a pixel.
    QImage image(width, height, format);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBrush(QColor(0x20, 0x60, 0xC0));
    // The margin is an eighth of each side: 200 x 100 gives margins of 25 and 12 and an ellipse of
    // 150 x 76. Sides under 8 divide to 0, so there the ellipse reaches the edges.
    painter.drawEllipse(QRect(0, 0, width, height).adjusted(width / 8, height / 8, -width / 8, -height / 8));
    return image;
}

QImage decoded(const QByteArray &bytes)
{
    QImage image;
    // Bytes that do not decode leave a null image of size 0 x 0, so a caller's size check fails
    // instead of crashing.
    image.loadFromData(bytes);
    return image;
}

SignatureLogoProcessorError::Kind failureOf(const QByteArray &data)
{
    try {
        SignatureLogoProcessor::process(data, u"x.png"_s);
    } catch (const SignatureLogoProcessorError &error) {
        return error.kind();
    }
    // Reached only when nothing was thrown. The kind returned next is one that no caller in this
    // file expects, so the caller's comparison fails as well.
    ADD_FAILURE() << "no error";
    return SignatureLogoProcessorError::Kind::compressionFailed;
}

TEST(SignatureLogoProcessorRefusals, TooLargeBeforeDecoding)
{
    // Sixty megabytes of a valid image's start: refused for size, never read as an image.
    QByteArray data = encoded(picture(10, 10), "png");
    // The PNG header stays valid and only the length grows, to 62,914,560 bytes against a limit of
    // 52,428,800. The refusal can therefore only come from the byte count.
    data.resize(60 * 1024 * 1024, '\0');
    try {
        SignatureLogoProcessor::process(data, u"big.png"_s);
        FAIL() << "accepted";
    } catch (const SignatureLogoProcessorError &error) {
        EXPECT_EQ(error.kind(), SignatureLogoProcessorError::Kind::fileTooLarge);
        EXPECT_EQ(error.message(), u"Choose an image smaller than 50 MB."_s);
    }
    // Exactly the limit is not too large; these bytes are simply no image.
    EXPECT_EQ(failureOf(QByteArray(52'428'800, 'x')), SignatureLogoProcessorError::Kind::unreadableImage);
}

TEST(SignatureLogoProcessorRefusals, NotAnImage)
{
    try {
        SignatureLogoProcessor::process("definitely not an image", u"notes.txt"_s);
        FAIL() << "accepted";
    } catch (const SignatureLogoProcessorError &error) {
        EXPECT_EQ(error.kind(), SignatureLogoProcessorError::Kind::unreadableImage);
        EXPECT_EQ(error.message(), u"That file could not be read as an image."_s);
    }
    // Empty input gets the same kind as garbage, not one of its own.
    EXPECT_EQ(failureOf(QByteArray()), SignatureLogoProcessorError::Kind::unreadableImage);
    // No input here provokes this kind, so its message is checked on an error built directly.
    EXPECT_EQ(SignatureLogoProcessorError(SignatureLogoProcessorError::Kind::compressionFailed).message(),
              u"Pelmar could not compress that image. Try a PNG or JPEG instead."_s);
}

quint32 crc32(const QByteArray &data)
{
    // This is the bitwise CRC-32 that PNG chunks carry. Subtracting the low bit from 0 gives a
    // mask of all ones or all zeros, so the polynomial is mixed in only when the bit shifted out
    // was 1.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // Without the cast, a signed char such as 0x89 would widen to 0xFFFFFF89 and disturb the
        // upper 24 bits.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `png` with its header claiming another size (the pixel data stays as it was).
QByteArray withClaimedSize(QByteArray png, quint32 width, quint32 height)
{
    // The offset is that of the chunk's type, with its data four bytes later. In a PNG the type
    // stands at 12, after an 8-byte signature and a 4-byte length, so the width is at 16, the
    // height at 20 and the checksum at 29.
    const qsizetype ihdr = png.indexOf("IHDR");
    EXPECT_GT(ihdr, 0);
    auto put32 = [&](qsizetype at, quint32 v) {
        // PNG numbers are big-endian: 100000 is 0x000186A0 and is written as 00 01 86 A0.
        for (int k = 0; k < 4; ++k)
            png[at + k] = char((v >> (24 - 8 * k)) & 0xFF);
    };
    put32(ihdr + 4, width);
    put32(ihdr + 8, height);
    // The checksum covers the type and the 13 data bytes but not the length. It has to be computed
    // after both sizes are written, or a reader that checks it would reject the chunk as damaged
    // before the claimed size mattered.
    put32(ihdr + 4 + 13, crc32(png.mid(ihdr, 4 + 13)));
    return png;
}

TEST(SignatureLogoProcessorRefusals, HeaderClaimingHugeImageIsNotDecoded)
{
    // A tiny PNG whose header claims 100000 x 100000 pixels.
    EXPECT_EQ(failureOf(withClaimedSize(encoded(picture(4, 4), "png"), 100000, 100000)),
              SignatureLogoProcessorError::Kind::unreadableImage);
    // 6000 x 6000 at 16 bits per channel decodes to 64-bit pixels, 288 MB: over the cap
    // although 32-bit pixels of that size would be under it.
    QImage deep(4, 4, QImage::Format_RGBA64);
    deep.fill(QColor(10, 20, 30, 40));
    // LargeImageUnderTheCapIsDecodedWhateverQtsOwnLimit accepts 6000 x 6000 at four bytes per
    // pixel, 144 MB, so this refusal depends on the pixel depth and not on the dimensions alone.
    EXPECT_EQ(failureOf(withClaimedSize(encoded(deep, "png"), 6000, 6000)),
              SignatureLogoProcessorError::Kind::unreadableImage);
}

// A GIF of one 1 x 1 frame on a logical screen of the given size: QImageReader reports
// the frame, the decoder makes the screen. With `transparent`, colour 0 is see-through and
// the screen decodes with an alpha channel.
QByteArray gifWithScreen(int width, int height, bool transparent = false)
{
    QByteArray gif = "GIF89a";
    // GIF stores each side as 16 bits, low byte first: 4000 is 0x0FA0 and becomes A0 0F. Sides
    // above 65535 would lose their upper bits.
    for (const int side : {width, height}) {
        gif.append(char(side & 0xFF));
        gif.append(char((side >> 8) & 0xFF));
    }
    // The lengths are given explicitly because the pieces contain zero bytes, at which an append
    // of a plain C string would stop.
    gif.append("\x80\x00\x00", 3);                             // two-colour global table
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    if (transparent)
        gif.append("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);     // colour 0 transparent
    gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // 1 x 1 frame at 0,0
    gif.append("\x02\x02\x44\x01\x00", 5);                     // its pixel
    gif.append(';');
    return gif;
}

TEST(SignatureLogoProcessorRefusals, GifScreenLargerThanTheCapIsNotDecoded)
{
    // At four bytes per pixel this screen would take 3.6 GB, while the reader reports a single
    // pixel. A check of the reported size alone would let it through.
    EXPECT_EQ(failureOf(gifWithScreen(30000, 30000)), SignatureLogoProcessorError::Kind::unreadableImage);
}

TEST(SignatureLogoProcessorResults, GifScreenIsScaledDownLikeAnyImage)
{
    const QByteArray gif = gifWithScreen(4000, 3000);
    // This is the premise of the test: if the reader reported the screen instead, the case would
    // no longer differ from an ordinary large image.
    ASSERT_EQ(QImageReader(new QBuffer(new QByteArray(gif)), "gif").size(), QSize(1, 1))
        << "the reader reports the frame";
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(gif, u"screen.gif"_s);
    // The long side goes from 4000 to 1200, a factor of 0.3, and 3000 x 0.3 is 900.
    EXPECT_EQ(decoded(logo.data).size(), QSize(1200, 900));
    // With 1 as the third argument no size is small enough, so the last step of the ladder is
    // taken: 320 / 4000 is 0.08, and 3000 x 0.08 is 240.
    const ProcessedSignatureLogo smallest = SignatureLogoProcessor::process(gif, u"screen.gif"_s, 1);
    EXPECT_EQ(decoded(smallest.data).size(), QSize(320, 240));
}

// An icon whose one directory entry says 16 x 16 and holds `png`.
QByteArray iconHolding(const QByteArray &png)
{
    QByteArray ico("\x00\x00\x01\x00\x01\x00", 6);
    ico.append("\x10\x10\x00\x00\x01\x00\x20\x00", 8); // 16 x 16, one plane, 32 bits
    // These are the length of the PNG and its offset, both low byte first. The offset is 22, the
    // 6-byte file header plus the one 16-byte entry, so the PNG must follow directly.
    for (const quint32 value : {quint32(png.size()), quint32(6 + 16)}) {
        for (int i = 0; i < 4; ++i)
            ico.append(char((value >> (8 * i)) & 0xFF));
    }
    return ico + png;
}

TEST(SignatureLogoProcessorRefusals, AnIconIsJudgedByThePngItHolds)
{
    const QByteArray icon = iconHolding(withClaimedSize(encoded(picture(4, 4), "png"), 30000, 30000));
    ASSERT_EQ(QImageReader(new QBuffer(new QByteArray(icon)), "ico").size(), QSize(16, 16))
        << "the reader reports the directory entry";
    // Also when the program has lifted Qt's own limit, the icon is refused before decoding.
    const int limitBefore = QImageReader::allocationLimit();
    // In Qt a limit of 0 means no limit, so in the second round only the processor's own check can
    // refuse the icon.
    for (const int limit : {limitBefore, 0}) {
        SCOPED_TRACE(limit);
        QImageReader::setAllocationLimit(limit);
        // These checks are EXPECT and not ASSERT so that a failure still reaches the line after
        // the loop that puts the limit back for later tests.
        EXPECT_EQ(failureOf(icon), SignatureLogoProcessorError::Kind::unreadableImage);
        // The processor leaves by an exception here, so its restoring has to work on that path
        // too, and must give back the value it found and not Qt's default.
        EXPECT_EQ(QImageReader::allocationLimit(), limit) << "the process-wide limit is restored";
    }
    QImageReader::setAllocationLimit(limitBefore);
}

TEST(SignatureLogoProcessorResults, AnIconHoldingALargePngIsScaledDownLikeAnyImage)
{
    const ProcessedSignatureLogo logo =
        SignatureLogoProcessor::process(iconHolding(encoded(picture(2000, 1000), "png")), u"favicon.ico"_s);
    // The scale follows the 2000 x 1000 PNG, by 0.6, and not the 16 x 16 directory entry.
    EXPECT_EQ(decoded(logo.data).size(), QSize(1200, 600));
}

// ---- What a large image costs -----------------------------------------------------------

const char *const peakChildVariable = "PELMAR_LOGO_PEAK_CHILD";

// The most memory this process has held resident so far.
qint64 peakResidentBytes()
{
    // Linux gives the peak as a line such as "VmHWM: 204800 kB". The first word after the colon
    // times 1024 is 209,715,200 bytes. The result is -1 when the file cannot be opened or has no
    // such line.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Runs only as the child of the test below, so that its peak is the processing's own: it
// reads the picked file named by the variable and processes it in the program's own
// allocator setting.
TEST(SignatureLogoProcessorPeakChild, ProcessesOneLargeImage)
{
    const QString path = qEnvironmentVariable(peakChildVariable);
    // In an ordinary run of the whole program the variable is unset and this test is skipped.
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of the cost test";
    // The policy is set before the file is read, so that the large allocations below are already
    // made under it.
    pelmar::applyAllocatorPolicy();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray picked = file.readAll();
    file.close();
    // The high-water mark never falls, so the difference is how far processing raised it. The
    // file's bytes are already in memory and count in the baseline.
    const qint64 before = peakResidentBytes();
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(picked, QFileInfo(path).fileName());
    const qint64 peak = peakResidentBytes() - before;
    // The result is decoded only after the peak was taken, which keeps this check's own memory out
    // of the figure.
    EXPECT_EQ(decoded(logo.data).size(), QSize(1200, 1200));
    // The parent searches the output for this exact prefix and reads the number up to the line's
    // end.
    std::printf("PEAK %lld\n", static_cast<long long>(peak));
    std::fflush(stdout);
}

QByteArray pngWithAlpha(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // Alpha 0x80 makes every pixel half transparent, and one flat colour keeps the file small
    // although it decodes to a large image.
    image.fill(QColor(0x20, 0x60, 0xC0, 0x80));
    return encoded(image, "png");
}

QByteArray palettePngWithTransparency(int side)
{
    QImage image(side, side, QImage::Format_Indexed8);
    image.setColorTable({qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255)});
    image.fill(1);
    // In an indexed image the last argument is a place in the colour table and not a colour, so
    // the corner pixel becomes the transparent entry 0 while the rest stay red.
    image.setPixel(0, 0, 0);
    return encoded(image, "png");
}

TEST(SignatureLogoProcessorCost, ALargeImageIsHeldAtFullSizeOnce)
{
    if (!pelmar::test::peaksAreMeaningful())
        GTEST_SKIP() << "memory peaks are measured without sanitizers";
    // Each image decodes to 6000 x 6000 pixels of four bytes; the smooth scaler works on
    // premultiplied or opaque pixels, and a decoded image in any other form must not cost
    // a second full-size copy on its way there.
    constexpr int side = 6000;
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"screen.gif", gifWithScreen(side, side)},
        {"transparent screen.gif", gifWithScreen(side, side, true)},
        {"alpha.png", pngWithAlpha(side)},
        {"favicon.ico", iconHolding(pngWithAlpha(side))},
        {"palette.png", palettePngWithTransparency(side)},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromUtf8(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();

        QProcess child;
        // The child gets a copy of the full environment with one variable added, so it still finds
        // whatever libraries and settings the parent was started with.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(peakChildVariable), path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=SignatureLogoProcessorPeakChild.ProcessesOneLargeImage"_s});
        // The wait is at most two minutes, and it also returns false if the child could not be
        // started.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
        const qsizetype at = output.indexOf("PEAK ");
        // A skipped test exits with 0 too, so the exit code alone does not prove that the child
        // measured anything.
        ASSERT_GE(at, 0) << output.toStdString();
        const qint64 peak = output.mid(at + 5).split('\n').first().toLongLong();
        // For 6000 x 6000 this is 144,000,000 bytes, so the accepted peak lies between 72,000,000
        // and 216,000,000. Two full-size copies held together would need 288,000,000 and fail.
        const qint64 fullSize = qint64(side) * side * 4;
        EXPECT_GT(peak, fullSize / 2) << "the measure should see the full image";
        EXPECT_LT(peak, fullSize * 3 / 2) << "one full-size copy, and the small ones scaled from it; peak " << peak;
    }
}

TEST(SignatureLogoProcessorResults, SmallOpaqueImageBecomesJPEGAtItsOwnSize)
{
    const QByteArray jpeg = encoded(picture(200, 100), "jpeg");
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(jpeg, u"Company Logo.png"_s);
    EXPECT_EQ(logo.mimeType, u"image/jpeg"_s);
    // The extension follows the format written, not the one in the given name, which says PNG here
    // although the bytes are JPEG.
    EXPECT_EQ(logo.fileName, u"Company Logo-optimized.jpg"_s);
    EXPECT_EQ(logo.originalByteCount, jpeg.size());
    EXPECT_TRUE(logo.data.startsWith("\xFF\xD8"));
    EXPECT_EQ(decoded(logo.data).size(), QSize(200, 100)) << "never enlarged";
}

TEST(SignatureLogoProcessorResults, TransparentImageBecomesPNG)
{
    QImage image = picture(300, 300, QImage::Format_ARGB32);
    // One see-through pixel among 90,000 is enough to rule out JPEG, which has no alpha.
    image.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(encoded(image, "png"), u"mark.png"_s);
    EXPECT_EQ(logo.mimeType, u"image/png"_s);
    EXPECT_EQ(logo.fileName, u"mark-optimized.png"_s);
    EXPECT_TRUE(logo.data.startsWith("\x89PNG"));
    EXPECT_EQ(decoded(logo.data).pixelColor(0, 0).alpha(), 0);
}

TEST(SignatureLogoProcessorResults, PaletteTransparencyIsFoundByDecoding)
{
    QImage image(64, 64, QImage::Format_Indexed8);
    image.setColorTable({qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255)});
    image.fill(1);
    // The pixels hold only table indices, and the transparency sits in the colour table. The
    // corner is the one place that uses it.
    image.setPixel(0, 0, 0);
    const QByteArray png = encoded(image, "png");
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(png, u"palette.png"_s);
    EXPECT_EQ(logo.mimeType, u"image/png"_s);
}

TEST(SignatureLogoProcessorResults, LargeImageUnderTheCapIsDecodedWhateverQtsOwnLimit)
{
    // A palette image with transparency decodes to 32-bit pixels at full size: 6000 x 6000
    // takes 144 MB, more than Qt's default allocation limit but within the cap.
    QImage image(6000, 6000, QImage::Format_Indexed8);
    image.setColorTable({qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255)});
    image.fill(1);
    image.setPixel(0, 0, 0);
    const int limitBefore = QImageReader::allocationLimit();
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(encoded(image, "png"), u"big palette.png"_s);
    EXPECT_EQ(logo.mimeType, u"image/png"_s);
    // The factor is 1200 / 6000, or 0.2, on both sides.
    EXPECT_EQ(decoded(logo.data).size(), QSize(1200, 1200));
    EXPECT_EQ(QImageReader::allocationLimit(), limitBefore) << "the process-wide limit is restored";
}

TEST(SignatureLogoProcessorResults, LargeImageTakesFirstLadderSize)
{
    const ProcessedSignatureLogo logo =
        SignatureLogoProcessor::process(encoded(picture(3000, 1500), "png"), u"wide.png"_s);
    EXPECT_EQ(logo.mimeType, u"image/jpeg"_s) << "an opaque PNG becomes JPEG";
    // 1200 / 3000 is 0.4, and 1500 x 0.4 is 600, so the proportions are kept.
    EXPECT_EQ(decoded(logo.data).size(), QSize(1200, 600));
}

TEST(SignatureLogoProcessorResults, NothingSmallEnoughTakesTheSmallestSize)
{
    const ProcessedSignatureLogo logo =
        SignatureLogoProcessor::process(encoded(picture(2000, 1000), "jpeg"), u"x.jpg"_s, 1);
    // 320 / 2000 is 0.16, and 1000 x 0.16 is 160. Failing to reach the wanted size gives the
    // smallest logo and not an error.
    EXPECT_EQ(decoded(logo.data).size(), QSize(320, 160));
}

TEST(SignatureLogoProcessorResults, OrientationIsApplied)
{
    const QByteArray jpeg = encoded(picture(1600, 800), "jpeg", QImageIOHandler::TransformationRotate90);
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(jpeg, u"phone.jpg"_s);
    // The file stores 1600 x 800 pixels and a quarter turn, which makes 800 x 1600 upright and 600
    // x 1200 after scaling by 0.75. If the turn were ignored, the result would be 1200 x 600.
    EXPECT_EQ(decoded(logo.data).size(), QSize(600, 1200));
}

TEST(SignatureLogoProcessorResults, MetadataIsNotCarriedOver)
{
    QImage image = picture(100, 100, QImage::Format_ARGB32);
    // Qt's PNG writer stores these entries as text in the file, so the input really carries the
    // string that the output must lack.
    image.setText(u"Author"_s, u"A. Person, 12 Private Road"_s);
    const ProcessedSignatureLogo logo = SignatureLogoProcessor::process(encoded(image, "png"), u"a.png"_s);
    EXPECT_FALSE(logo.data.contains("Private Road"));
}

TEST(SignatureLogoProcessorResults, FileNames)
{
    const QByteArray jpeg = encoded(picture(20, 20), "jpeg");
    // The folder part is dropped, and only the last extension goes, so "logo.final.PNG" keeps
    // "logo.final". A leading dot starts a name and not an extension, a trailing slash is ignored,
    // and a default name stands in when nothing is left.
    const std::pair<QString, QString> cases[] = {
        {u"Company Logo.png"_s, u"Company Logo-optimized.jpg"_s},
        {u"/home/me/Pictures/logo.final.PNG"_s, u"logo.final-optimized.jpg"_s},
        {u"noextension"_s, u"noextension-optimized.jpg"_s},
        {u".hidden"_s, u".hidden-optimized.jpg"_s},
        {u"folder/"_s, u"folder-optimized.jpg"_s},
        {u""_s, u"signature-logo-optimized.jpg"_s},
        {u"/"_s, u"signature-logo-optimized.jpg"_s},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(SignatureLogoProcessor::process(jpeg, name).fileName, expected) << name.toStdString();
}

} // namespace
