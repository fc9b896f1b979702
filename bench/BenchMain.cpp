// Entry of the benchmark binary: an offscreen widget application first, because text
// documents, images, widgets and the web engine need one, then every registered benchmark.
#include "platform/AllocatorPolicy.h"
#include "views/reader/MessageBodyScheme.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <unistd.h>

namespace pelmar::bench {
int imapFirstSessionChild();
int windowSessionChild();
}

int main(int argc, char **argv)
{
    // Measured under the allocator settings the program runs with.
    pelmar::applyAllocatorPolicy();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    // The web engine refuses to start as root without this, as in the test binaries;
    // benchmarks and tests only, never the program.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Message bodies are served under their own scheme, known before the application exists.
    pelmar::registerMessageBodyScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // A benchmark that needs a fresh process runs this binary again in one of these roles.
    if (qEnvironmentVariable("PELMAR_BENCH_CHILD") == QLatin1String("imap-first-session"))
        return pelmar::bench::imapFirstSessionChild();
    if (qEnvironmentVariable("PELMAR_BENCH_CHILD") == QLatin1String("window-session"))
        return pelmar::bench::windowSessionChild();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
