// User defaults: exact round trips through a reopened file, kinds kept apart, the
// file's mode and the change signal.
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using namespace pelmar;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class PlatformUserDefaults : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/config/Pelmar/Pelmar.conf"); }
};

} // namespace

TEST_F(PlatformUserDefaults, DoublesSurviveAReopenBitForBit)
{
    const std::vector<double> values{0.1,
                                     -0.0,
                                     1.0 / 3.0,
                                     4.9406564584124654e-324,
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     792'000'123.456789,
                                     1e21};
    {
        UserDefaults defaults(path());
        for (size_t i = 0; i < values.size(); ++i)
            defaults.setDouble(QStringLiteral("d%1").arg(i), values[i]);
        defaults.setDouble(QStringLiteral("nan"), std::nan(""));
    }
    UserDefaults reopened(path());
    for (size_t i = 0; i < values.size(); ++i) {
        const auto read = reopened.doubleValue(QStringLiteral("d%1").arg(i));
        ASSERT_TRUE(read.has_value()) << i;
        EXPECT_TRUE(sameBits(*read, values[i])) << i << ": " << *read << " vs " << values[i];
    }
    ASSERT_TRUE(reopened.doubleValue(QStringLiteral("nan")).has_value());
    EXPECT_TRUE(std::isnan(*reopened.doubleValue(QStringLiteral("nan"))));
}

TEST_F(PlatformUserDefaults, EveryKindSurvivesAReopen)
{
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    const QString awkwardText = QStringLiteral("line 1\nline \"2\"; = [x] \\ %1 é 日本 \U0001F600 @ByteArray(x) #c").arg(QChar(0));
    {
        UserDefaults defaults(path());
        defaults.setData(QStringLiteral("data"), allBytes);
        defaults.setData(QStringLiteral("emptyData"), QByteArray());
        defaults.setString(QStringLiteral("text"), awkwardText);
        defaults.setString(QStringLiteral("emptyText"), QString());
        defaults.setString(QStringLiteral("json"), QStringLiteral(R"([{"id":"a@b.c","n":1}])"));
        defaults.setInteger(QStringLiteral("int"), std::numeric_limits<qint64>::min());
        defaults.setInteger(QStringLiteral("undoSendDelaySeconds.v1"), 20);
        defaults.setBoolean(QStringLiteral("yes"), true);
        defaults.setBoolean(QStringLiteral("no"), false);
        defaults.setString(QStringLiteral("pelmarDismissedHint.a/b\\c%2F"), QStringLiteral("slashes"));
    }
    UserDefaults reopened(path());
    EXPECT_EQ(reopened.data(QStringLiteral("data")), allBytes);
    EXPECT_EQ(reopened.data(QStringLiteral("emptyData")), QByteArray());
    EXPECT_EQ(reopened.string(QStringLiteral("text")), awkwardText);
    EXPECT_EQ(reopened.string(QStringLiteral("emptyText")), QString());
    EXPECT_EQ(reopened.string(QStringLiteral("json")), QStringLiteral(R"([{"id":"a@b.c","n":1}])"));
    EXPECT_EQ(reopened.integer(QStringLiteral("int")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(reopened.integer(QStringLiteral("undoSendDelaySeconds.v1")), 20);
    EXPECT_EQ(reopened.boolean(QStringLiteral("yes")), true);
    EXPECT_EQ(reopened.boolean(QStringLiteral("no")), false);
    // Keys with separators stay one flat key.
    EXPECT_EQ(reopened.string(QStringLiteral("pelmarDismissedHint.a/b\\c%2F")), QStringLiteral("slashes"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("pelmarDismissedHint.a")));
    EXPECT_FALSE(reopened.contains(QStringLiteral("pelmarDismissedHint.a/b\\c/")));
}

TEST_F(PlatformUserDefaults, KindsAreKeptApartAndMissingKeysGiveNothing)
{
    UserDefaults defaults(path());
    defaults.setInteger(QStringLiteral("n"), 5);
    defaults.setString(QStringLiteral("s"), QStringLiteral("5"));
    defaults.setBoolean(QStringLiteral("b"), true);

    EXPECT_TRUE(defaults.contains(QStringLiteral("n")));
    EXPECT_EQ(defaults.integer(QStringLiteral("n")), 5);
    EXPECT_FALSE(defaults.string(QStringLiteral("n")).has_value());
    EXPECT_FALSE(defaults.doubleValue(QStringLiteral("n")).has_value());
    EXPECT_FALSE(defaults.integer(QStringLiteral("s")).has_value());
    EXPECT_FALSE(defaults.integer(QStringLiteral("b")).has_value());
    EXPECT_FALSE(defaults.data(QStringLiteral("s")).has_value());

    EXPECT_FALSE(defaults.contains(QStringLiteral("missing")));
    EXPECT_FALSE(defaults.boolean(QStringLiteral("missing")).has_value());
    EXPECT_FALSE(defaults.string(QStringLiteral("missing")).has_value());

    // A later write replaces the kind as well as the value.
    defaults.setString(QStringLiteral("n"), QStringLiteral("now text"));
    EXPECT_FALSE(defaults.integer(QStringLiteral("n")).has_value());
    EXPECT_EQ(defaults.string(QStringLiteral("n")), QStringLiteral("now text"));
}

TEST_F(PlatformUserDefaults, RemoveSignalsAndPersists)
{
    {
        UserDefaults defaults(path());
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.setBoolean(QStringLiteral("k"), true);
        defaults.setBoolean(QStringLiteral("k"), true);
        defaults.remove(QStringLiteral("k"));
        defaults.remove(QStringLiteral("k")); // already gone: no signal
        ASSERT_EQ(spy.count(), 3);
        EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("k"));
        EXPECT_FALSE(defaults.contains(QStringLiteral("k")));
        defaults.setInteger(QStringLiteral("kept"), 1);
    }
    UserDefaults reopened(path());
    EXPECT_FALSE(reopened.contains(QStringLiteral("k")));
    EXPECT_EQ(reopened.integer(QStringLiteral("kept")), 1);
}

TEST_F(PlatformUserDefaults, TheFileIsPrivateFromTheStart)
{
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.filePath(), path());
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/config/Pelmar")), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);
    defaults.setString(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_EQ(modeOf(path()), 0600u);

    // A file someone widened is narrowed again on the next write.
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    defaults.setString(QStringLiteral("a"), QStringLiteral("c"));
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(PlatformUserDefaults, TheStandardFileLivesUnderTheConfigLocation)
{
    // The test main points XDG_CONFIG_HOME at a private folder.
    EXPECT_EQ(UserDefaults::standardFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pelmar/Pelmar.conf"));
    UserDefaults::standard().setInteger(QStringLiteral("probe"), 7);
    EXPECT_EQ(UserDefaults(UserDefaults::standardFilePath()).integer(QStringLiteral("probe")), 7);
}

TEST_F(PlatformUserDefaults, AFailedDataWriteIsReportedAndNotReadBack)
{
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.setData(QStringLiteral("kept"), QByteArray("one")));
    // The file's place is taken by a folder: no write can land there.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_FALSE(defaults.setData(QStringLiteral("lost"), QByteArray("two")));
    EXPECT_FALSE(defaults.data(QStringLiteral("lost")));
    ASSERT_TRUE(QDir(path()).removeRecursively());
    // Once the file can be written again, writes succeed again.
    EXPECT_TRUE(defaults.setData(QStringLiteral("again"), QByteArray("three")));
    EXPECT_EQ(UserDefaults(path()).data(QStringLiteral("again")), QByteArray("three"));
}
