#include "soak/SimProcess.h"

#include <QRegularExpression>

#include "support/Observers.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

// Frames often enough that every phase carries many of each kind, each still
// a write of its own (the simulator keeps its message gap between writes).
constexpr auto kFrameInterval = 40ms;

// controller-sim looks at its stop flag every 100 ms; a flood in progress
// may hold it up a little longer.
constexpr auto kStopDeadline = 10s;

QString Seconds(std::chrono::milliseconds time)
{
    return QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 3);
}

}  // namespace

QStringList FaultArguments(const sim::FaultOptions& faults)
{
    QStringList arguments;
    if (faults.closeAfter > 0ms)
        arguments << QStringLiteral("--close-after") << Seconds(faults.closeAfter);
    if (faults.resetAfter > 0ms)
        arguments << QStringLiteral("--reset-after") << Seconds(faults.resetAfter);
    if (faults.garbage)
        arguments << QStringLiteral("--garbage");
    if (faults.splitReplies)
        arguments << QStringLiteral("--split-replies");
    if (faults.glueReplies)
        arguments << QStringLiteral("--glue-replies");
    if (faults.dripReplies)
        arguments << QStringLiteral("--drip");
    if (faults.floodBytes > 0)
        arguments << QStringLiteral("--flood-bytes") << QString::number(faults.floodBytes);
    if (faults.silent)
        arguments << QStringLiteral("--silent");
    return arguments;
}

SimProcess::SimProcess(QString name) : m_name(std::move(name)) {}

SimProcess::~SimProcess()
{
    Stop();
}

void SimProcess::Replace(quint16 port, QStringList arguments)
{
    m_pending = true;
    m_pendingPort = port;
    m_pendingArguments = std::move(arguments);
    m_listening = false;
    if (m_process)
        m_process->terminate();  // the next one starts when this one has finished
    else
        StartPending();
}

void SimProcess::Stop()
{
    m_pending = false;
    if (!m_process)
        return;
    m_process->terminate();
    if (!WaitFor([this] { return m_process == nullptr; }, kStopDeadline)) {
        m_errors << m_name + QStringLiteral(": did not stop on SIGTERM");
        m_process->kill();
        if (!WaitFor([this] { return m_process == nullptr; }, kStopDeadline))
            m_errors << m_name + QStringLiteral(": did not end on SIGKILL");
    }
}

void SimProcess::StartPending()
{
    m_pending = false;
    m_partialLine.clear();
    m_accepted = 0;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyRead, this, &SimProcess::ReadOutput);
    connect(m_process, &QProcess::finished, this, &SimProcess::Finished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;  // the others end in finished()
        m_errors << m_name + QStringLiteral(": cannot start controller-sim: ") + m_process->errorString();
        m_process->deleteLater();
        m_process = nullptr;
    });
    QStringList arguments{QStringLiteral("--port"), QString::number(m_pendingPort)};
    arguments << m_pendingArguments;
    ++m_starts;
    const HarnessStep step("starting a simulator process");
    m_process->start(QStringLiteral(CONTROLLER_SIM_EXE), arguments);
}

// Its output is read as it comes and kept only a line at a time: the
// simulator writes a line per command, reply and fault for as long as it runs.
void SimProcess::ReadOutput()
{
    m_partialLine += m_process->readAll();
    qsizetype start = 0;
    for (qsizetype end; (end = m_partialLine.indexOf('\n', start)) >= 0; start = end + 1)
        NoteLine(m_partialLine.mid(start, end - start));
    m_partialLine.remove(0, start);
}

void SimProcess::NoteLine(const QByteArray& line)
{
    static const QRegularExpression listening(QStringLiteral("^listening on \\S+ port (\\d+)"));
    static const QRegularExpression accepted(QStringLiteral("^#\\d+ connected from "));
    static const QRegularExpression stopped(
        QStringLiteral("^stopped: (\\d+) connections, (\\d+) bytes received, (\\d+) commands, (\\d+) replies, (\\d+) "
                       "frames, (\\d+) faults"));
    const QString text = QString::fromLatin1(line);
    if (const QRegularExpressionMatch match = listening.match(text); match.hasMatch()) {
        m_port = static_cast<quint16>(match.captured(1).toUInt());
        m_listening = true;
    } else if (accepted.match(text).hasMatch()) {
        ++m_accepted;
    } else if (const QRegularExpressionMatch match = stopped.match(text); match.hasMatch()) {
        m_stopped.connectionsAccepted += match.captured(1).toULongLong();
        m_stopped.bytesReceived += match.captured(2).toULongLong();
        m_stopped.commandsHandled += match.captured(3).toULongLong();
        m_stopped.repliesSent += match.captured(4).toULongLong();
        m_stopped.framesSent += match.captured(5).toULongLong();
        m_stopped.faultsInjected += match.captured(6).toULongLong();
    } else if (text.startsWith(QStringLiteral("controller-sim:"))) {
        m_errors << m_name + QStringLiteral(": ") + text;
    }
}

void SimProcess::Finished(int exitCode, QProcess::ExitStatus status)
{
    ReadOutput();
    if (status != QProcess::NormalExit || exitCode != 0)
        m_errors << m_name + QStringLiteral(": controller-sim ended with %1 %2")
                                 .arg(status == QProcess::NormalExit ? QStringLiteral("exit code")
                                                                     : QStringLiteral("a crash, signal"))
                                 .arg(exitCode);
    m_process->deleteLater();
    m_process = nullptr;
    m_listening = false;
    if (m_pending)
        StartPending();
}

void SimProcessPair::SwitchTo(const SoakPhase& phase)
{
    const int seed = m_relay.Starts() + m_sensor.Starts();  // every flood different
    m_relay.Replace(m_relay.Port(), QStringList{QStringLiteral("--frame-interval-ms"), QStringLiteral("0"),
                                                QStringLiteral("--seed"), QString::number(sim::kDefaultSeed + seed)} +
                                        FaultArguments(phase.relay));
    m_sensor.Replace(m_sensor.Port(),
                     QStringList{QStringLiteral("--frame-interval-ms"), QString::number(kFrameInterval.count()),
                                 QStringLiteral("--seed"), QString::number(sim::kDefaultSeed + seed + 1)} +
                         FaultArguments(phase.sensor));
}

void SimProcessPair::Stop()
{
    m_relay.Stop();
    m_sensor.Stop();
}

}  // namespace homepanel::test
