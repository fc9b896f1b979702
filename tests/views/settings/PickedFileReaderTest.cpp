// Tests of reading a picked file: what a file holds counts, not the size it states, both
// for what comes back and for the limit; files that are not regular are refused unread.
#include "PaneTestSupport.h"

#include "views/settings/PickedFileReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace pelmar;

namespace {

PickedFileError::Kind failureOf(const QString &path, qint64 maximumBytes)
{
    try {
        readPickedFileNow(path, maximumBytes);
    } catch (const PickedFileError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "read " << path.toStdString();
    return PickedFileError::Kind::unreadable;
}

TEST(PickedFileReader, AFileIsReadToItsEndWhateverSizeItStates)
{
    // Files of the process file system state a size of 0 and hold far more.
    struct Case
    {
        const char *path;
        const char *start;
        const char *holds;
    };
    const Case cases[] = {
        {"/proc/self/status", "Name:", "VmHWM:"},
        {"/proc/self/maps", "", "[stack]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QByteArray data = readPickedFileNow(QString::fromLatin1(c.path), 1024 * 1024);
        EXPECT_GT(data.size(), 100);
        EXPECT_TRUE(data.startsWith(c.start)) << data.left(40).toStdString();
        EXPECT_TRUE(data.contains(c.holds));
        EXPECT_TRUE(data.endsWith('\n'));
    }
}

TEST(PickedFileReader, WhatAFileHoldsCountsAgainstTheLimit)
{
    // Stated as 0 bytes, holding more than 64: refused, not cut at the limit.
    EXPECT_EQ(failureOf(QStringLiteral("/proc/self/status"), 64), PickedFileError::Kind::tooLarge);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString exact = folder.filePath(QStringLiteral("exact.txt"));
    QFile file(exact);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();
    EXPECT_EQ(readPickedFileNow(exact, 100), QByteArray(100, 'x'));
    EXPECT_EQ(failureOf(exact, 99), PickedFileError::Kind::tooLarge);
    EXPECT_EQ(failureOf(pelmar::test::writeSparseFile(folder.filePath(QStringLiteral("sparse")), 1000), 999),
              PickedFileError::Kind::tooLarge);

    EXPECT_EQ(failureOf(pelmar::test::makeFifo(folder.filePath(QStringLiteral("pipe"))), 100),
              PickedFileError::Kind::notRegularFile);
    EXPECT_EQ(failureOf(folder.path(), 100), PickedFileError::Kind::notRegularFile);
    EXPECT_EQ(failureOf(QStringLiteral("/dev/zero"), 100), PickedFileError::Kind::notRegularFile);
    EXPECT_EQ(failureOf(folder.filePath(QStringLiteral("missing")), 100), PickedFileError::Kind::unreadable);
}

} // namespace
