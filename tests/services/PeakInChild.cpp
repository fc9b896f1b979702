// What one piece of work adds to the resident peak, measured in a child run of this test
// binary under the program's own allocator setting.
#include "PeakInChild.h"

#include "common/TestMainHooks.h"
#include "platform/AllocatorPolicy.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

namespace pelmar::test {

namespace {

constexpr const char *childVariable = "PELMAR_PEAK_CHILD";

// Before the application and its threads exist, as the program's main() does it.
const BeforeApplication programAllocator([] {
    if (isPeakChild())
        applyAllocatorPolicy();
});

qint64 statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

bool isPeakChild() { return !qEnvironmentVariableIsEmpty(childVariable); }

qint64 startPeakMeasurement()
{
    // Writing 5 resets the peak to the current resident size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    return statusBytes("VmRSS:");
}

void reportPeak(qint64 baseBytes, qint64 startResident)
{
    const qint64 growth = statusBytes("VmHWM:") - startResident;
    std::printf("BASE %lld PEAK %lld\n", static_cast<long long>(baseBytes), static_cast<long long>(growth));
    std::fflush(stdout);
}

std::optional<PeakReport> peakOfChild(const QString &testName, QString &output,
                                      const QList<QPair<QString, QString>> &variables)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    for (const auto &[name, value] : variables)
        environment.insert(name, value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    const bool finished = child.waitForFinished(180000);
    output = QString::fromLocal8Bit(child.readAll());
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("BASE (\\d+) PEAK (-?\\d+)")).match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return PeakReport{match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

} // namespace pelmar::test
