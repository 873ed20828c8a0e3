// controller-sim: plays the smart-home controller on loopback until it is
// interrupted (SIGINT or SIGTERM; on Windows also WM_CLOSE), then prints its
// counters and exits with 0.
// Exit codes: 0 after --help or a stop, 1 when a port cannot be taken, 2 for
// bad options.
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "CloseRequest.h"
#include "ControllerSim.h"
#include "SimCommandLine.h"

namespace {

constexpr int kExitCannotListen = 1;
constexpr int kExitBadOptions = 2;
// A signal handler may only set a flag; the event loop looks at it this often.
constexpr std::chrono::milliseconds kStopPollInterval{100};

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int)
{
    g_stopRequested = 1;
}

void PrintLine(std::FILE* stream, const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    // Flushed line by line: a test or a soak run reads the output while we run.
    std::fflush(stream);
}

QString Summary(const homepanel::sim::SimCounters& counters)
{
    return QStringLiteral("stopped: %1 connections, %2 bytes received, %3 commands, %4 replies, %5 frames, %6 faults")
        .arg(counters.connectionsAccepted)
        .arg(counters.bytesReceived)
        .arg(counters.commandsHandled)
        .arg(counters.repliesSent)
        .arg(counters.framesSent)
        .arg(counters.faultsInjected);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("controller-sim"));

    using homepanel::sim::CommandLineOutcome;
    const CommandLineOutcome parsed = homepanel::sim::ParseSimCommandLine(QCoreApplication::arguments());
    switch (parsed.action) {
    case CommandLineOutcome::Action::ShowHelp: PrintLine(stdout, parsed.text); return 0;
    case CommandLineOutcome::Action::Fail:
        PrintLine(stderr, QStringLiteral("controller-sim: ") + parsed.text);
        return kExitBadOptions;
    case CommandLineOutcome::Action::Run: break;
    }

    homepanel::sim::ControllerSim sim(parsed.options);
    QObject::connect(&sim, &homepanel::sim::ControllerSim::logLine,
                     [](const QString& line) { PrintLine(stdout, line); });
    if (!sim.Listen()) {
        PrintLine(stderr, QStringLiteral("controller-sim: ") + sim.ErrorText());
        return kExitCannotListen;
    }

    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    homepanel::sim::QuitOnCloseRequest(app);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    stopPoll.start(kStopPollInterval);

    const int exitCode = QCoreApplication::exec();
    PrintLine(stdout, Summary(sim.Counters()));
    return exitCode;
}
