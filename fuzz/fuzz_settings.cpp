// libFuzzer target for the persisted settings as the program reads them at start: the input
// becomes the settings file, the mail store starts on it (every reader of its records, the
// cache loads of the accounts it names, the pending sends and drafts), the window's accent
// colour and text size are applied from it, and the readers the providers and the updater
// use are asked too. Whatever the values, the store starts with an account selected among
// its accounts, an undo delay it offers and the preset smart folder in place, and the
// accent colour is one the settings pane can write back as it reads.
//
// Input, two forms:
// - Lines "key=value", the value tagged as the settings file tags it ("text:", "int:",
//   "double:", "bool:", "data:"); a "data:" value is given raw and stored in base64, as the
//   program stores it. Keys other than the ones read at start are skipped.
// - An input that starts with "[" (a section, as every INI file QSettings writes does) is
//   the file itself, as another program, an older version or a damaged disk leaves it:
//   "@Variant(...)" values, comma lists, any keys. A line "%repeat N" writes the line after
//   it N times, each "%n" in it replaced by the copy's number; "%join N" likewise, but with
//   no line break after any copy, so that the line after continues them. So a small input
//   reaches the sizes that matter (8 MiB in all at most): millions of keys, lists of
//   millions of items.
// The process's peak memory may grow by no more than a bound over what the file holds.
#include "models/SendingIdentity.h"
#include "platform/FakeClock.h"
#include "platform/InMemorySecretStore.h"
#include "platform/SoftwareUpdater.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"
#include "stores/PreferenceSyncStore.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarTextSize.h"
#include "views/shell/PelmarTheme.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelmar;

namespace {

class SilentNotifier final : public NewMailNotifier
{
public:
    void post(const MailMessage &, const MailAccount &) override {}
    void postFollowUp(const MailMessage &) override {}
};

const QSet<QString> &keysReadAtStart()
{
    static const QSet<QString> keys = {
        QStringLiteral("mailAccounts.v1"),
        QStringLiteral("mailSignatures.v1"),
        QStringLiteral("mailContacts.v1"),
        QStringLiteral("snoozedMessages.v1"),
        QStringLiteral("scheduledMessages.v1"),
        QStringLiteral("undoSendDelaySeconds.v1"),
        QStringLiteral("mailTemplates.v1"),
        QStringLiteral("smartFolders.v1"),
        QStringLiteral("mailFilterRules.v1"),
        QStringLiteral("followUpReminders.v1"),
        QStringLiteral("aiPreferences.v1"),
        QStringLiteral("aiMonthlyUsage.v1"),
        QStringLiteral("aiMessageInsights.v1"),
        QStringLiteral("resendSendingIdentities"),
        IMAPAccountConfigurationStore::key,
        PreferenceSyncStore::localKey,
        QString::fromLatin1(SoftwareUpdater::automaticChecksKey),
        QString::fromLatin1(SoftwareUpdater::lastCheckDateKey),
        QString::fromLatin1(PelmarAppearance::accentHexKey),
        QString::fromLatin1(PelmarAppearance::textSizeStepKey),
        QString::fromLatin1(OnboardingController::defaultCompletionKey),
    };
    return keys;
}

// The settings file the input describes, written the way the program writes its own.
void writeSettings(const QString &path, const QByteArray &input)
{
    QFile::remove(path);
    QSettings settings(path, QSettings::IniFormat);
    for (const QByteArray &line : input.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString key = QString::fromUtf8(line.first(equals));
        if (!keysReadAtStart().contains(key))
            continue;
        const QByteArray value = line.sliced(equals + 1);
        if (value.startsWith("data:"))
            settings.setValue(key, QStringLiteral("data:") + QString::fromLatin1(value.sliced(5).toBase64()));
        else
            settings.setValue(key, QString::fromUtf8(value));
    }
    settings.sync();
    if (settings.status() != QSettings::NoError)
        std::abort();
}

constexpr qsizetype maximumExpansion = 8 * 1024 * 1024;

// The raw file the input describes, its "%repeat" and "%join" lines expanded.
QByteArray rawSettings(const QByteArray &input)
{
    QByteArray file;
    qsizetype copies = 0;
    bool joined = false;
    for (const QByteArray &line : input.split('\n')) {
        const bool repeat = line.startsWith("%repeat ");
        if (repeat || line.startsWith("%join ")) {
            copies = std::clamp<qsizetype>(line.sliced(repeat ? 8 : 6).trimmed().toLongLong(), 0, maximumExpansion);
            joined = !repeat;
            continue;
        }
        if (copies == 0) {
            file += line + '\n';
            continue;
        }
        for (qsizetype i = 0; i < copies && file.size() < maximumExpansion; ++i) {
            QByteArray copy = line;
            file += copy.replace("%n", QByteArray::number(i));
            if (!joined)
                file += '\n';
        }
        copies = 0;
    }
    return file;
}

qint64 peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Start-up only reads local files: a start that has not ended by then has hung.
void waitForStartup(MailStore &store)
{
    if (store.isStartupFinished())
        return;
    QEventLoop loop;
    QObject::connect(&store, &MailStore::startupFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, [] { std::abort(); });
    loop.exec();
}

} // namespace

namespace {

void runOnce(const QByteArray &input);

// What the process holds once the store, the window and the updater have run once: the
// bound on every later input's peak is counted from here.
qint64 baselineKilobytes = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    runOnce(QByteArray());
    baselineKilobytes = peakKilobytes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    runOnce(input);
    // QSettings turned a few megabytes of "@Variant(...)" images, comma lists or short
    // keys into gigabytes; what is read now is bounded by what the file holds. The fixed
    // allowance holds what AddressSanitizer adds to the resident set (its quarantine of
    // freed memory, 256 MiB by default, and a redzone around every allocation, which the
    // expansion of millions of short lines makes count), besides the program's own room.
    const qint64 fileKilobytes = (input.startsWith('[') ? maximumExpansion + input.size() : input.size() * 2) / 1024;
    if (peakKilobytes() > baselineKilobytes + 1024 * 1024 + 16 * fileKilobytes)
        std::abort();
    return 0;
}

namespace {

void runOnce(const QByteArray &input)
{
    // On a memory file system where there is one: every run writes the settings file anew.
    static QTemporaryDir root((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                          : QDir::tempPath())
                              + QStringLiteral("/pelmar-fuzz-XXXXXX"));
    static QNetworkAccessManager network;
    static InMemorySecretStore secrets;
    static SilentNotifier notifier;
    if (!root.isValid())
        std::abort();
    const QString path = root.filePath(QStringLiteral("config/Pelmar.conf"));
    QDir().mkpath(root.filePath(QStringLiteral("config")));
    if (input.startsWith('[')) {
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(rawSettings(input)) < 0)
            std::abort();
    } else {
        writeSettings(path, input);
    }

    UserDefaults defaults(path);
    FakeClock clock(Date::fromSecondsSinceReferenceDate(800'000'000));
    {
        MailStoreServices services;
        services.clock = &clock;
        services.secrets = &secrets;
        services.network = &network;
        services.notifier = &notifier;
        services.cacheDatabasePath = root.filePath(QStringLiteral("MailCache.sqlite3"));
        services.appFolder = AppFolder(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("tmp")));
        MailStore store(defaults, true, {}, services);
        waitForStartup(store);

        const QList<MailAccount> &accounts = store.accounts();
        if (accounts.isEmpty())
            std::abort();
        const bool selectedIsListed = std::any_of(accounts.cbegin(), accounts.cend(), [&store](const MailAccount &a) {
            return a.id == store.selectedAccountID();
        });
        if (!selectedIsListed)
            std::abort();
        const QUuid preset = SmartFolder::linkedinNotifications().id;
        const QList<SmartFolder> &folders = store.smartFolders();
        if (std::none_of(folders.cbegin(), folders.cend(), [&preset](const SmartFolder &f) { return f.id == preset; }))
            std::abort();
        if (!MailStore::undoSendDelayOptions.contains(store.undoSendDelaySeconds()))
            std::abort();

        // What the providers read when they first reach an account.
        const IMAPAccountConfigurationStore configurations(defaults);
        for (const MailAccount &account : accounts)
            (void)configurations.configuration(account.id);
        for (const MailAccount &account : accounts)
            (void)store.signaturePreference(account.id);
    }
    // What the store handed to the event loop for deletion goes now, run by run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    (void)SendingIdentity::all(defaults);

    // The window's look, as the application applies it to each new window.
    const PelmarAppearance appearance(defaults);
    const QColor accent = appearance.accentColor();
    const std::optional<QString> written = pelmarHex(accent);
    if (!accent.isValid() || !written || pelmarHex(colorFromPelmarHex(*written)) != written)
        std::abort();
    QWidget window;
    setAccentColor(&window, accent);
    PelmarTextSize::apply(&window, appearance.textSizeStep());
    (void)appearance.canIncreaseTextSize();
    (void)appearance.canDecreaseTextSize();
    (void)OnboardingController(defaults).didCompleteTour();

    SoftwareUpdater updater(network, defaults, clock, SoftwareUpdater::Options{});
    (void)updater.automaticallyChecksForUpdates();
    (void)updater.lastUpdateCheckDate();
}

} // namespace
