// Floods the gateway cannot refuse, because each message is harmless: a
// storm of the hub's birth messages, a controller streaming acknowledgements,
// input frames at full speed. Through all of them the gateway's memory must
// stay bounded, and after each the relay state the controller reported last
// must reach the broker at once, not behind a backlog.
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "relay/RelayProtocol.h"
#include "sensor/SensorFrameEncoder.h"
#include "support/FakeController.h"
#include "support/GatewayProcess.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/ProcessMemory.h"
#include "support/Wait.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOMEPANEL_GATEWAY_STORM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOMEPANEL_GATEWAY_STORM_ASAN 1
#endif
#endif

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

const std::string kRelay9State = "homepanel/relay/9/state";
constexpr int kBirthCount = 5000;
constexpr auto kStreamLength = 10s;
// The sender keeps at most this much unsent, so a flood goes exactly as fast
// as the gateway reads.
constexpr qint64 kSendAhead = 64 * 1024;
constexpr auto kDeadline = 20s;
// The goal is the broker holding the newest state within 1 s of a flood's
// end; the test's bound only has to catch a backlog (before the publish queue,
// 12.7 s after a birth storm and 132 s after an acknowledgement stream) and
// pass on a loaded machine.
constexpr auto kLastStateBound = 5s;
// Resident memory through all floods (before the publish queue: 256 MB after
// a birth storm, 1 GB during an acknowledgement stream).
constexpr long kPeakBoundKiB = 20 * 1024;

struct StormFigures {
    std::string name;
    std::size_t sent = 0;
    long peakKiB = 0;
    std::chrono::milliseconds lastStateDelay{};
};

class GatewayStorms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_relay.Listen());
        ASSERT_TRUE(m_sensor.Listen());
        ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
        m_watcher = std::make_unique<MqttTestClient>(m_broker.Port());
        ASSERT_TRUE(m_watcher->Connect(kDeadline));
        ASSERT_TRUE(m_watcher->Subscribe("homepanel/#", kDeadline));
        m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
        m_gateway.SetVerbose(false);  // as the service runs: a line per reply would be the bottleneck
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_watcher->WaitForPayload("homepanel/relay/status", "online", kDeadline));
        ASSERT_TRUE(m_watcher->WaitForPayload("homepanel/sensor/status", "online", kDeadline));
        ASSERT_TRUE(WaitFor([this] { return m_relay.AllReceived().contains("RELAY-STATE-255"); }, kDeadline));
        m_relay.Send("RELAY-STATE-255,0,0,0,0,OK");
        ASSERT_TRUE(m_watcher->WaitForPayload(kRelay9State, "OFF", kDeadline));
        QObject::connect(&m_sampler, &QTimer::timeout, [this] { Sample(); });
        m_sampler.start(20ms);
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "gateway log (end):\n" << m_gateway.Log().right(8000).toStdString() << '\n';
    }

    void Sample()
    {
        if (const auto rss = ResidentKiB(m_gateway.ProcessId()))
            m_peakKiB = std::max(m_peakKiB, *rss);
    }

    // Writes what next() gives, as fast as the gateway reads it, for `length`;
    // the count of messages written. A small controller's send buffer: what
    // it has sent is on its way, not piled up in front of the gateway.
    static std::size_t Stream(QTcpSocket& socket, std::chrono::milliseconds length,
                              const std::function<QByteArray()>& next)
    {
        socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendAhead);
        std::size_t sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (std::chrono::milliseconds(clock.elapsed()) < length &&
               socket.state() == QAbstractSocket::ConnectedState) {
            while (socket.bytesToWrite() < kSendAhead && socket.write(next()) > 0)
                ++sent;
            WaitFor([&] { return socket.bytesToWrite() < kSendAhead; }, 100ms);
        }
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "the gateway dropped the connection";
        return sent;
    }

    // The controller reports relay 9 switched; how long until the broker says so.
    std::chrono::milliseconds LastStateDelay(bool on)
    {
        QElapsedTimer clock;
        clock.start();
        m_relay.Send(QByteArray::fromStdString(
            RelayAcknowledgement(RelayReplyForm::Key, 9, on ? LampState::Lit : LampState::Unlit)));
        const std::string payload = on ? "ON" : "OFF";
        const bool arrived = WaitFor(
            [&] {
                const auto latest = m_watcher->Latest(kRelay9State);
                return latest && latest->payload == payload;
            },
            kDeadline);
        EXPECT_TRUE(arrived) << "relay 9 " << payload << " never reached the broker";
        return std::chrono::milliseconds(clock.elapsed());
    }

    FakeController m_relay;
    FakeController m_sensor;
    MosquittoBroker m_broker;
    std::unique_ptr<MqttTestClient> m_watcher;
    GatewayProcess m_gateway;
    QTimer m_sampler;
    long m_peakKiB = 0;
};

TEST_F(GatewayStorms, MemoryStaysBoundedAndTheNewestRelayStateArrivesAtOnce)
{
    std::vector<StormFigures> figures;
    const auto run = [&](const std::string& name, const std::function<std::size_t()>& flood, bool relay9On) {
        m_peakKiB = 0;
        Sample();
        StormFigures storm{name};
        storm.sent = flood();
        storm.lastStateDelay = LastStateDelay(relay9On);
        Sample();
        storm.peakKiB = m_peakKiB;
        figures.push_back(storm);
    };

    run(
        "hub birth storm (5000 'online')",
        [&] {
            // A real client, as fast as it can: one line is one message.
            QProcess publisher;
            publisher.start(QStringLiteral("mosquitto_pub"),
                            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(m_broker.Port()), QStringLiteral("-t"),
                             QStringLiteral("homeassistant/status"), QStringLiteral("-l")});
            EXPECT_TRUE(publisher.waitForStarted());
            QByteArray lines;
            for (int k = 0; k < kBirthCount; ++k)
                lines += "online\n";
            publisher.write(lines);
            publisher.closeWriteChannel();
            EXPECT_TRUE(WaitFor([&] { return publisher.state() == QProcess::NotRunning; }, kDeadline));
            EXPECT_EQ(publisher.exitCode(), 0) << publisher.readAllStandardError().toStdString();
            return static_cast<std::size_t>(kBirthCount);
        },
        true);

    run(
        "acknowledgement stream (10 s)",
        [&] {
            int k = 0;
            return Stream(*m_relay.LastPeer(), kStreamLength, [&k] {
                const int relay = k % kRelayCount + 1;
                const LampState state = (k++ / kRelayCount) % 2 == 0 ? LampState::Lit : LampState::Unlit;
                return QByteArray::fromStdString(RelayAcknowledgement(RelayReplyForm::Key, relay, state));
            });
        },
        false);

    run(
        "input frames at full speed (10 s)",
        [&] {
            int k = 0;
            return Stream(*m_sensor.LastPeer(), kStreamLength, [&k] {
                DigitalInputRecord inputs{};
                inputs.active.fill(k++ % 2 == 0);
                return QByteArray::fromStdString(EncodeSensorFrame(inputs));
            });
        },
        true);

    std::cout << "gateway storms:\n";
    for (const StormFigures& f : figures)
        std::cout << "  " << std::left << std::setw(36) << f.name << std::right << std::setw(9) << f.sent
                  << " sent, peak RSS " << std::setw(6) << f.peakKiB << " KiB, newest relay state on the broker after "
                  << f.lastStateDelay.count() << " ms\n";

    EXPECT_TRUE(m_gateway.IsRunning());
    for (const StormFigures& f : figures) {
        EXPECT_LT(f.lastStateDelay, kLastStateBound) << f.name;
#ifndef HOMEPANEL_GATEWAY_STORM_ASAN
        // Under the address sanitizer freed memory sits in quarantine, so
        // resident memory says nothing there.
        EXPECT_LT(f.peakKiB, kPeakBoundKiB) << f.name;
#endif
    }
    m_gateway.SendSignal(SIGTERM);
    ASSERT_TRUE(m_gateway.WaitForEnd(kDeadline));
    EXPECT_EQ(m_gateway.ExitCode(), 0);
}

}  // namespace
}  // namespace homepanel::test
