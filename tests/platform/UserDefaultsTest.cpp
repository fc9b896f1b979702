// User defaults: exact round trips through a reopened file, kinds kept apart, the
// file's mode and the change signal.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
    // The file's folder is taken by a plain file: no write can land there. (A folder at
    // the file's own place would be set aside and a fresh file started.)
    const QString folder = QFileInfo(path()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(defaults.setData(QStringLiteral("lost"), QByteArray("two")));
    EXPECT_FALSE(defaults.data(QStringLiteral("lost")));
    ASSERT_TRUE(QFile::remove(folder));
    // Once the file can be written again, writes succeed again.
    EXPECT_TRUE(defaults.setData(QStringLiteral("again"), QByteArray("three")));
    EXPECT_EQ(UserDefaults(path()).data(QStringLiteral("again")), QByteArray("three"));
}

// ---- What stands at the settings file's place ---------------------------------------------

namespace {

// Opens the settings on a thread of its own, for at most a few seconds: an open that waits
// for a writer (a FIFO) fails the test, and is then let go by opening the FIFO's other end.
std::unique_ptr<UserDefaults> openBounded(const QString &path, const QString &fifo = QString())
{
    QThread *const mainThread = QThread::currentThread();
    std::future<UserDefaults *> opening = std::async(std::launch::async, [path, mainThread] {
        auto *defaults = new UserDefaults(path);
        defaults->moveToThread(mainThread);
        return defaults;
    });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening the settings blocked";
        const int writer = ::open(QFile::encodeName(fifo.isEmpty() ? path : fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    return std::unique_ptr<UserDefaults>(opening.get());
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The longest stored value (kind tag and text) that is kept.
constexpr qsizetype valueLimit = 8 * 1024 * 1024;

QStringList setAsideNames(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("Pelmar.conf.unreadable-*")},
                                  QDir::AllEntries | QDir::System | QDir::Hidden);
}

} // namespace

TEST_F(PlatformUserDefaults, WhatIsNotARegularFileOfTheUsersIsSetAsideAndAFreshFileStarts)
{
    struct Case {
        const char *name;
        // Prepares the place and says what must stay untouched elsewhere (empty: nothing).
        // Returns false when this machine cannot make the case.
        std::function<bool(const QString &path, const QString &elsewhere)> prepare;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString &path, const QString &) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         }},
        {"a folder", [](const QString &path, const QString &) {
             return QDir().mkpath(path) && QFile(path + QStringLiteral("/inside")).open(QIODevice::WriteOnly);
         }},
        {"a socket", [](const QString &path, const QString &) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const QByteArray native = QFile::encodeName(path);
             if (fd < 0 || size_t(native.size()) >= sizeof address.sun_path)
                 return false;
             std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         }},
        {"a link to a FIFO", [](const QString &path, const QString &elsewhere) {
             return ::mkfifo(QFile::encodeName(elsewhere + QStringLiteral("/target")).constData(), 0600) == 0
                 && QFile::link(elsewhere + QStringLiteral("/target"), path);
         }},
        {"a link to a device", [](const QString &path, const QString &elsewhere) {
             // The numbers of /dev/zero, on a node of the test's own.
             return ::mknod(QFile::encodeName(elsewhere + QStringLiteral("/target")).constData(), S_IFCHR | 0666,
                            makedev(1, 5))
                 == 0
                 && QFile::link(elsewhere + QStringLiteral("/target"), path);
         }},
        {"a link to another user's file", [](const QString &path, const QString &elsewhere) {
             const QString target = elsewhere + QStringLiteral("/target");
             writeFile(target, "[General]\nowner=text:someone else\n");
             return ::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0 && QFile::link(target, path);
         }},
        {"a link to nothing", [](const QString &path, const QString &elsewhere) {
             return QFile::link(elsewhere + QStringLiteral("/target"), path);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString folder = dir.path() + QStringLiteral("/config/Pelmar");
        const QString path = folder + QStringLiteral("/Pelmar.conf");
        const QString target = elsewhere.path() + QStringLiteral("/target");
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!c.prepare(path, elsewhere.path())) {
            std::printf("skipped \"%s\": this machine cannot make it\n", c.name);
            continue;
        }
        struct stat targetBefore {};
        const bool hadTarget = ::lstat(QFile::encodeName(target).constData(), &targetBefore) == 0;
        const QByteArray targetBytes = hadTarget && S_ISREG(targetBefore.st_mode) ? contentsOf(target) : QByteArray();

        std::unique_ptr<UserDefaults> defaults = openBounded(path, hadTarget ? target : path);
        ASSERT_TRUE(defaults);
        EXPECT_FALSE(defaults->contains(QStringLiteral("owner")));
        EXPECT_TRUE(defaults->setData(QStringLiteral("written"), QByteArray("here")));

        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(openBounded(path)->data(QStringLiteral("written")), QByteArray("here"));
        EXPECT_EQ(setAsideNames(folder).size(), 1) << qPrintable(setAsideNames(folder).join(QLatin1Char(' ')));
        // Whatever the link reached is as it was.
        struct stat targetAfter {};
        EXPECT_EQ(::lstat(QFile::encodeName(target).constData(), &targetAfter) == 0, hadTarget);
        if (hadTarget) {
            EXPECT_EQ(targetAfter.st_ino, targetBefore.st_ino);
            EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
            if (S_ISREG(targetBefore.st_mode))
                EXPECT_EQ(contentsOf(target), targetBytes);
        }
    }
}

TEST_F(PlatformUserDefaults, ALinkToARegularFileOfTheUsersIsWrittenThrough)
{
    // As a dot-files manager leaves it: the file lives elsewhere, the link stays.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/Pelmar.conf");
    writeFile(target, "[General]\nkept=text:from before\n");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_TRUE(QFile::link(target, path()));

    UserDefaults defaults(path());
    EXPECT_EQ(defaults.string(QStringLiteral("kept")), QStringLiteral("from before"));
    defaults.setString(QStringLiteral("added"), QStringLiteral("now"));

    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), target);
    EXPECT_EQ(UserDefaults(target).string(QStringLiteral("added")), QStringLiteral("now"));
    EXPECT_TRUE(setAsideNames(QFileInfo(path()).absolutePath()).isEmpty());
}

TEST_F(PlatformUserDefaults, ValuesOverTheLimitAreIgnoredAndDropped)
{
    const qsizetype limit = valueLimit;
    const QByteArray text = "text:";
    struct Case {
        const char *name;
        QByteArray entry;
        bool kept;
    };
    // INI lines as another program, or a damaged disk, may leave them.
    const Case cases[] = {
        {"exactly the limit", "value=" + text + QByteArray(limit - text.size(), 'x'), true},
        {"one over the limit", "value=" + text + QByteArray(limit - text.size() + 1, 'x'), false},
        {"far over the limit", "value=" + text + QByteArray(5 * limit, 'x'), false},
        {"over many lines joined by backslashes",
         "value=" + text + QByteArray(2048, 'x').append("\\\n").repeated(5000) + "x", false},
        {"over many lines inside quotes",
         "value=\"" + text + QByteArray(2048, 'x').append("\n").repeated(5000) + "\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Pelmar");
        const QString file = folder + QStringLiteral("/Pelmar.conf");
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(file, "[General]\nbefore=text:kept\n" + c.entry + "\nzafter=int:7\n");

        UserDefaults defaults(file);
        EXPECT_EQ(defaults.string(QStringLiteral("before")), QStringLiteral("kept"));
        EXPECT_EQ(defaults.integer(QStringLiteral("zafter")), 7);
        const std::optional<QString> value = defaults.string(QStringLiteral("value"));
        EXPECT_EQ(value.has_value(), c.kept);
        if (c.kept)
            EXPECT_EQ(value->size(), limit - text.size());
        // Dropped from the file as well, so no later start pays for it again.
        if (!c.kept)
            EXPECT_LT(QFileInfo(file).size(), 4096);
        EXPECT_EQ(UserDefaults(file).contains(QStringLiteral("value")), c.kept);
    }
}

TEST_F(PlatformUserDefaults, AValueOverTheLimitIsNotWritten)
{
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("s"), QStringLiteral("small"));
    // Stored as "text:" and the text.
    defaults.setString(QStringLiteral("s"), QString(valueLimit, QLatin1Char('x')));
    EXPECT_EQ(defaults.string(QStringLiteral("s")), QStringLiteral("small"));
    EXPECT_FALSE(defaults.setData(QStringLiteral("d"), QByteArray(valueLimit, 'x')));
    EXPECT_FALSE(defaults.contains(QStringLiteral("d")));
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("s")), QStringLiteral("small"));
}

namespace {

// The INI text QSettings itself writes for `value` under `key`, as another program sharing
// the file (or an older one) would leave it.
QByteArray iniEntryFor(const QString &key, const QVariant &value)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("probe.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    QByteArray bytes = contentsOf(file);
    bytes.replace("[General]\n", "");
    return bytes.trimmed();
}

} // namespace

TEST_F(PlatformUserDefaults, OnlyTheKindsThisProgramWritesAreReadAndTheRestIsDroppedFromTheFile)
{
    struct Case {
        const char *name;
        QByteArray entry;
    };
    const QStringList longList(2'000, QStringLiteral("a"));
    // Forms QSettings turns into other values than text when it reads them: each becomes a
    // whole object (an image, a list of millions of strings) before anything can look at it.
    const Case cases[] = {
        {"a variant", iniEntryFor(QStringLiteral("value"), QDateTime::fromSecsSinceEpoch(1, Qt::UTC))},
        {"a raw variant", "value=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQImage\\0\\x89PNG)"},
        {"a byte array", iniEntryFor(QStringLiteral("value"), QByteArray("\x01\x02"))},
        {"a point", iniEntryFor(QStringLiteral("value"), QPoint(1, 2))},
        {"a list of strings", iniEntryFor(QStringLiteral("value"), longList)},
        {"a comma list", "value=" + QByteArray("a,").repeated(5'000) + "a"},
        {"a tagged list", "value=text:a,b"},
        {"untagged text", "value=plain words"},
        {"an empty value", "value="},
        {"no value at all", "value"},
        {"a key longer than any this program writes", QByteArray(5000, 'k') + "=text:x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Pelmar.conf"));
        writeFile(file, "[General]\nbefore=text:kept\n" + c.entry + "\nlisted=\"text:a,b\"\nzafter=int:7\n");

        UserDefaults defaults(file);
        EXPECT_EQ(defaults.string(QStringLiteral("before")), QStringLiteral("kept"));
        EXPECT_EQ(defaults.string(QStringLiteral("listed")), QStringLiteral("a,b"));
        EXPECT_EQ(defaults.integer(QStringLiteral("zafter")), 7);
        EXPECT_FALSE(defaults.contains(QStringLiteral("value")));
        // Dropped from the file as well, so no later start pays for it again.
        const QByteArray after = contentsOf(file);
        EXPECT_FALSE(after.contains("value")) << after.left(200).constData();
        EXPECT_FALSE(after.contains(QByteArray(5000, 'k')));
        EXPECT_LT(after.size(), 4096);
    }
}

TEST_F(PlatformUserDefaults, AFileOfMillionsOfKeysKeepsABoundedNumber)
{
    // Each key costs QSettings far more than its bytes, and every later write rewrites them
    // all: a few megabytes of short keys would make every start and every write take seconds.
    QByteArray bytes = "[General]\na=text:first\n";
    for (int i = 0; i < 300'000; ++i)
        bytes += "k" + QByteArray::number(i) + "=int:1\n";
    const QString file = dir.filePath(QStringLiteral("Pelmar.conf"));
    writeFile(file, bytes);

    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string(QStringLiteral("a")), QStringLiteral("first"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("k299999")));
    const qsizetype kept = contentsOf(file).count('\n');
    EXPECT_LE(kept, 50'001);
    EXPECT_GE(kept, 1'000);
    // Kept keys can be written; a new one past the bound is refused rather than lost at the
    // next start.
    EXPECT_TRUE(defaults.setData(QStringLiteral("a"), QByteArray("written")));
    EXPECT_FALSE(defaults.setData(QStringLiteral("later"), QByteArray("refused")));
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.data(QStringLiteral("a")), QByteArray("written"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("later")));
}

// ---- The lock beside the file, and what the name points at while writing ------------------

namespace {

// Runs `write` on a thread of its own and fails the test when it is not done within a few
// seconds: a write must never wait on a lock for long.
bool boundedWrite(const std::function<bool()> &write)
{
    std::packaged_task<bool()> task(write);
    std::future<bool> result = task.get_future();
    std::thread thread(std::move(task));
    const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    thread.join();
    EXPECT_TRUE(finished) << "the write waited on the lock";
    return result.get();
}

} // namespace

TEST_F(PlatformUserDefaults, ALockThatLooksHeldFailsTheWriteSoonInsteadOfFreezingIt)
{
    const QString file = dir.filePath(QStringLiteral("Pelmar.conf"));
    const QString lock = file + QStringLiteral(".lock");
    auto defaults = std::make_unique<UserDefaults>(file);
    ASSERT_TRUE(defaults->setData(QStringLiteral("kept"), QByteArray("one")));

    // As a crash on another machine sharing the home leaves it: a process that cannot be
    // checked from here, its lock still fresh; and one that another process keeps fresh.
    writeFile(lock, "4242\nPelmar\nanother-host.example\n");
    EXPECT_FALSE(boundedWrite([&] { return defaults->setData(QStringLiteral("blocked"), QByteArray("two")); }));
    EXPECT_FALSE(defaults->data(QStringLiteral("blocked")));

    writeFile(lock, QByteArray::number(qint64(::getpid())) + "\n"
                        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\n"
                        + QSysInfo::machineHostName().toUtf8() + "\n");
    EXPECT_FALSE(boundedWrite([&] { return defaults->setData(QStringLiteral("blocked"), QByteArray("two")); }));

    ASSERT_TRUE(QFile::exists(lock));
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(boundedWrite([&] { return defaults->setData(QStringLiteral("after"), QByteArray("three")); }));
    EXPECT_EQ(UserDefaults(file).data(QStringLiteral("after")), QByteArray("three"));
    EXPECT_EQ(UserDefaults(file).data(QStringLiteral("kept")), QByteArray("one"));
    EXPECT_FALSE(QFileInfo::exists(lock));
}

TEST_F(PlatformUserDefaults, ANameSwappedForALinkWhileWritingNeverLeadsTheWriteElsewhere)
{
    // Another process swaps the settings file's name back and forth between a regular file
    // and a link to a device node of its own, as fast as it can, while the settings are
    // written: whatever the timing, the node stays as it was and no write blocks.
    QTemporaryDir elsewhere;
    const QString node = elsewhere.filePath(QStringLiteral("node"));
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "this machine cannot make a device node";
    const QString file = dir.filePath(QStringLiteral("Pelmar.conf"));
    const QString link = dir.filePath(QStringLiteral("swap-link"));
    const QString regular = dir.filePath(QStringLiteral("swap-file"));
    auto defaults = std::make_unique<UserDefaults>(file);

    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        const QByteArray nativeFile = QFile::encodeName(file);
        const QByteArray nativeLink = QFile::encodeName(link);
        const QByteArray nativeRegular = QFile::encodeName(regular);
        const QByteArray nativeNode = QFile::encodeName(node);
        while (!stop) {
            ::symlink(nativeNode.constData(), nativeLink.constData());
            ::rename(nativeLink.constData(), nativeFile.constData());
            const int fd = ::open(nativeRegular.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                ::close(fd);
            ::rename(nativeRegular.constData(), nativeFile.constData());
        }
    });
    boundedWrite([&] {
        for (int i = 0; i < 100; ++i)
            defaults->setInteger(QStringLiteral("n"), i);
        return true;
    });
    stop = true;
    swapper.join();

    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}
