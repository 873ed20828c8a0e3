// The console program as the run command and the soak tests use it: the port
// it took on stdout, a line per event, and a clear failure when it cannot listen.
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

#include "relay/RelayProtocol.h"
#include "sim/RawClient.h"
#include "support/Wait.h"

namespace homepanel::sim {
namespace {

using homepanel::test::RawClient;
using homepanel::test::WaitFor;

// Exit codes the program must use: 1 when a port cannot be opened, 2 when the options are
// rejected.
constexpr int kExitCannotListen = 1;
constexpr int kExitBadOptions = 2;

// Runs the simulator executable for the length of one test. The constructor starts it, and the
// destructor kills it and waits when it is still running, so no simulator outlives its test or
// keeps its port.
class SimProgram {
public:
    explicit SimProgram(const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral(CONTROLLER_SIM_EXE));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~SimProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until stdout holds a match of `pattern`; returns its first group.
    QString WaitForOutput(const QString& pattern)
    {
        // m_stdout collects output over all calls, so a later pattern can match text read by an
        // earlier call. Each call searches from the start of everything read so far.
        const QRegularExpression expression(pattern);
        QString group;
        WaitFor([&] {
            // A Windows console program ends its lines with CR LF.
            m_stdout += QString::fromLocal8Bit(m_process.readAllStandardOutput()).remove(u'\r');
            const QRegularExpressionMatch match = expression.match(m_stdout);
            // The pattern must have a capture group, which is why callers wrap whole lines in
            // parentheses. On timeout the group stays empty, and callers check for that.
            group = match.hasMatch() ? match.captured(1) : QString();
            return match.hasMatch();
        });
        return group;
    }

    bool WaitFinished()
    {
        return WaitFor([&] { return m_process.state() == QProcess::NotRunning; });
    }

    QProcess& Process() { return m_process; }
    const QString& Stdout() const { return m_stdout; }

private:
    QProcess m_process;
    QString m_stdout;
};

TEST(ControllerSimProgram, PrintsItsPortAndALinePerCommandAndReply)
{
    // Port 0 lets the program pick a free port. A frame interval of 0 keeps sensor frames out of
    // the stream, so the client receives only the reply.
    SimProgram sim({"--port", "0", "--frame-interval-ms", "0"});
    // toUShort of an empty string is 0, so a timeout shows up in the ASSERT_NE below together with
    // what stdout held.
    const quint16 port = sim.WaitForOutput(QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)")).toUShort();
    ASSERT_NE(port, 0) << sim.Stdout().toStdString();

    RawClient client(port);
    ASSERT_TRUE(client.WaitConnected());
    client.Send(QByteArray::fromStdString(RelayCommand(7)));
    // 20 is the length of "RELAY-KEY-255,7,1,OK".
    ASSERT_TRUE(client.WaitForBytes(20));
    EXPECT_EQ(client.Received(), "RELAY-KEY-255,7,1,OK");

    EXPECT_FALSE(
        sim.WaitForOutput(QStringLiteral("(#1 connected from 127\\.0\\.0\\.1:\\d+ on the main port)")).isEmpty());
    EXPECT_FALSE(sim.WaitForOutput(QStringLiteral("(#1 command RELAY-KEY-255,7,1\\n)")).isEmpty());
    EXPECT_FALSE(sim.WaitForOutput(QStringLiteral("(#1 reply RELAY-KEY-255,7,1,OK\\n)")).isEmpty())
        << sim.Stdout().toStdString();

    // A polite stop ends with the counters and exit code 0.
    sim.Process().terminate();
    ASSERT_TRUE(sim.WaitFinished());
    EXPECT_EQ(sim.Process().exitCode(), 0);
    // The counters cover the whole run, so each is 1 after one connection, one command and one
    // reply.
    EXPECT_FALSE(
        sim.WaitForOutput(QStringLiteral("(stopped: 1 connections, \\d+ bytes received, 1 commands, 1 replies)"))
            .isEmpty())
        << sim.Stdout().toStdString();
}

TEST(ControllerSimProgram, PortInUseIsAnErrorOnStderrAndANonZeroExit)
{
    SimProgram first({"--port", "0", "--frame-interval-ms", "0"});
    const QString port = first.WaitForOutput(QStringLiteral("port (\\d+)"));
    ASSERT_FALSE(port.isEmpty());

    // The second program asks for the port the first one holds, so its listen must fail.
    SimProgram second({"--port", port});
    ASSERT_TRUE(second.WaitFinished());
    // A normal exit with code 1 means the program ended itself after reporting the error rather
    // than crashing.
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), kExitCannotListen);
    const QString error = QString::fromLocal8Bit(second.Process().readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("port %1: the port is already in use").arg(port))) << error.toStdString();
    // An empty stdout shows that no "listening" line was printed before the failure.
    EXPECT_TRUE(second.Process().readAllStandardOutput().isEmpty());
}

TEST(ControllerSimProgram, BadOptionIsAnErrorOnStderrAndANonZeroExit)
{
    // 65536 does not fit a 16-bit port, so the option is refused before any listening.
    SimProgram sim({"--port", "65536"});
    ASSERT_TRUE(sim.WaitFinished());
    EXPECT_EQ(sim.Process().exitCode(), kExitBadOptions);
    EXPECT_TRUE(sim.Process().readAllStandardError().contains("--port"));
}

}  // namespace
}  // namespace homepanel::sim
