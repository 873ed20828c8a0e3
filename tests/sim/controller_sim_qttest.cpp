// The simulator as a peer on loopback: a raw client sends what the panel sends
// and checks every byte that comes back.
#include "ControllerSim.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "relay/RelayProtocol.h"
#include "sim/RawClient.h"
#include "support/Wait.h"

namespace homepanel::sim {
namespace {

using homepanel::test::RawClient;
using homepanel::test::WaitFor;
using std::chrono::milliseconds;

// With frames every 10 ms, a test collects several frames within a short wait.
constexpr milliseconds kFastFrames{10};

// Copies exactly size() bytes, so protocol constants are not taken to end at a NUL.
QByteArray Bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
QByteArray Bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

struct FrameKindRow {
    qsizetype length;
    char letter;
};

// By the index of the record's kind in DecodedSensorFrame.
FrameKindRow KindOf(const DecodedSensorFrame& record)
{
    // Indexed by DecodedSensorFrame's variant index. Index 0 is the alternative that is no frame,
    // with length 0, and indexes 1 to 3 give the length and type letter of the digital, analog and
    // temperature frames.
    static const FrameKindRow kRows[] = {
        {0, '\0'}, {kDigitalFrameLength, 'A'}, {kAnalogFrameLength, 'B'}, {kTemperatureFrameLength, 'C'}};
    return kRows[record.index()];
}

// Sums the lengths of the first count records and stops early if fewer were sent. With count 9 but
// 5 records, it gives the length of those 5.
qsizetype TotalLength(const std::vector<DecodedSensorFrame>& frames, std::size_t count)
{
    qsizetype total = 0;
    for (std::size_t i = 0; i < count && i < frames.size(); ++i)
        total += KindOf(frames[i]).length;
    return total;
}

// The frame is copied into a fixed receive buffer, cut to the buffer's size if longer. The real
// size is passed, so the decoder judges the length itself.
DecodedSensorFrame Decode(const QByteArray& frame)
{
    SensorReceiveBuffer buffer{};
    std::copy_n(frame.begin(), std::min<qsizetype>(frame.size(), buffer.size()), buffer.begin());
    return DecodeSensorFrame(buffer, static_cast<std::int32_t>(frame.size()));
}

// Port 0 picks a free port, and a frame interval of 0 means no sensor frames are sent.
SimOptions WithoutFrames()
{
    SimOptions options;
    options.port = 0;
    options.frameInterval = milliseconds{0};
    return options;
}

SimOptions WithFastFrames()
{
    SimOptions options = WithoutFrames();
    options.frameInterval = kFastFrames;
    return options;
}

class ControllerSimTest : public testing::Test {
protected:
    // The signals are connected before Listen, so no accepted connection or sent frame can be
    // missed. m_accepted and m_frames are filled only through these handlers.
    ControllerSim& Start(const SimOptions& options)
    {
        m_sim = std::make_unique<ControllerSim>(options);
        QObject::connect(m_sim.get(), &ControllerSim::connectionAccepted,
                         [this](quint64 id) { m_accepted.push_back(id); });
        QObject::connect(m_sim.get(), &ControllerSim::sensorFrameSent,
                         [this](quint64 id, const DecodedSensorFrame& record) { m_frames[id].push_back(record); });
        EXPECT_TRUE(m_sim->Listen()) << m_sim->ErrorText().toStdString();
        return *m_sim;
    }

    // A client on the given port, connected and accepted; returns the sim's id for it.
    quint64 Connect(RawClient& client)
    {
        // Waits for the accept count to grow past its value before this client connected, then
        // takes the newest id. This relies on connecting one client at a time. It returns 0 if
        // nothing was ever accepted.
        const std::size_t before = m_accepted.size();
        EXPECT_TRUE(client.WaitConnected());
        EXPECT_TRUE(WaitFor([&] { return m_accepted.size() > before; }));
        return m_accepted.empty() ? 0 : m_accepted.back();
    }

    // bytesReceived counts every byte the sim has read over all connections, including bytes that
    // form no command.
    bool WaitForSimToRead(std::uint64_t bytes)
    {
        return WaitFor([&] { return m_sim->Counters().bytesReceived >= bytes; });
    }

    // Checks that `stream` begins with whole frames matching the records the
    // sim says it sent, in order; returns the length they cover.
    qsizetype ExpectFrames(const QByteArray& stream, const std::vector<DecodedSensorFrame>& records)
    {
        // Walks the stream frame by frame. Each record's kind gives the frame length to cut and
        // the letter expected at kFrameTypeOffset, and the decoded frame must equal the record.
        qsizetype offset = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const FrameKindRow kind = KindOf(records[i]);
            const QByteArray frame = stream.mid(offset, kind.length);
            EXPECT_EQ(frame.size(), kind.length) << "frame " << i;
            EXPECT_EQ(frame.at(static_cast<qsizetype>(kFrameTypeOffset)), kind.letter) << "frame " << i;
            EXPECT_EQ(Decode(frame), records[i]) << "frame " << i;
            offset += kind.length;
        }
        return offset;
    }

    std::unique_ptr<ControllerSim> m_sim;
    std::vector<quint64> m_accepted;
    std::map<quint64, std::vector<DecodedSensorFrame>> m_frames;
};

TEST_F(ControllerSimTest, BackToBackCommandsInOneWriteAreEachAnswered)
{
    ControllerSim& sim = Start(WithoutFrames());
    std::vector<QByteArray> replies;
    QObject::connect(&sim, &ControllerSim::replySent,
                     [&](quint64, const QByteArray& reply) { replies.push_back(reply); });
    RawClient client(sim.ServerPort());
    Connect(client);

    // Relay 5 is toggled on, then all relays go on, then relay 5 is toggled again and so goes off.
    // The three 20-byte replies make the 60 bytes waited for.
    client.Send(Bytes(RelayCommand(5)) + Bytes(kAllOnCommand) + Bytes(RelayCommand(5)));

    const std::vector<QByteArray> expected{"RELAY-KEY-255,5,1,OK", "RELAY-AON-255,1,1,OK", "RELAY-KEY-255,5,0,OK"};
    ASSERT_TRUE(client.WaitForBytes(60)) << client.Received().toStdString();
    EXPECT_EQ(client.Received(), expected[0] + expected[1] + expected[2]);
    EXPECT_EQ(replies, expected);
    RelayStateArray allButFive;
    allButFive.fill(true);
    // Index 4 holds relay 5, because relays are numbered from 1.
    allButFive[4] = false;
    EXPECT_EQ(sim.RelayStates(), allButFive);
}

TEST_F(ControllerSimTest, CommandSplitOverTwoWritesIsAnswered)
{
    ControllerSim& sim = Start(WithoutFrames());
    RawClient client(sim.ServerPort());
    Connect(client);

    // "RELAY-KEY-255,1" could still become relay 1 or relay 10 … 19.
    client.Send("RELAY-KEY-255,1");
    // 15 is the length of "RELAY-KEY-255,1". Waiting until the sim has read it shows that it held
    // the bytes back instead of answering relay 1.
    ASSERT_TRUE(WaitForSimToRead(15));
    EXPECT_EQ(sim.Counters().commandsHandled, 0u);
    client.Send("2,1");

    ASSERT_TRUE(client.WaitForBytes(21));
    EXPECT_EQ(client.Received(), "RELAY-KEY-255,12,1,OK");
}

TEST_F(ControllerSimTest, StateReportCarriesTheRelaysSwitchedBefore)
{
    ControllerSim& sim = Start(WithoutFrames());
    RawClient client(sim.ServerPort());
    Connect(client);

    QByteArray commands;
    QByteArray expected;
    for (int relay : {1, 3, 9, 10, 11, 12, 13, 14, 15, 16, 25, 32}) {
        commands += Bytes(RelayCommand(relay));
        expected += Bytes(RelayAcknowledgement(RelayReplyForm::Key, relay, LampState::Lit));
    }
    client.Send(commands + Bytes(kStateQuery));
    // The four numbers cover relays 25–32, 17–24, 9–16 and 1–8, one bit per relay with the lowest
    // relay in the lowest bit. Relays 25 and 32 give 129, relays 9 to 16 give 255, and relays 1
    // and 3 give 5.
    expected += "RELAY-STATE-255,129,0,255,5,OK";
    ASSERT_TRUE(client.WaitForBytes(expected.size()));
    EXPECT_EQ(client.Received(), expected);

    // A state set from code is what the next report tells.
    sim.SetRelayState(32, RelaySwitch::Off);
    sim.SetRelayState(17, RelaySwitch::On);
    client.Send(Bytes(kStateQuery));
    // With relay 32 off, the first number drops from 129 to 1, and relay 17 on makes the second
    // number 1.
    expected += "RELAY-STATE-255,1,1,255,5,OK";
    ASSERT_TRUE(client.WaitForBytes(expected.size()));
    EXPECT_EQ(client.Received(), expected);
}

TEST_F(ControllerSimTest, SilentConnectionGetsWholeFramesWithTheValuesSent)
{
    constexpr std::size_t kFramesToCheck = 9;
    ControllerSim& sim = Start(WithFastFrames());
    RawClient client(sim.ServerPort());
    const quint64 id = Connect(client);

    // This reference stays valid while frames arrive, because std::map does not move its elements
    // when others are added.
    const std::vector<DecodedSensorFrame>& sent = m_frames[id];
    // Both conditions are needed: the sim may have announced a frame whose bytes have not yet
    // reached the client.
    ASSERT_TRUE(WaitFor([&] {
        return sent.size() >= kFramesToCheck && client.Received().size() >= TotalLength(sent, kFramesToCheck);
    }));
    const std::vector<DecodedSensorFrame> checked(sent.begin(), sent.begin() + kFramesToCheck);
    ExpectFrames(client.Received(), checked);
    EXPECT_EQ(sim.Counters().commandsHandled, 0u);
}

TEST_F(ControllerSimTest, ConnectionThatSentACommandGetsNoMoreFrames)
{
    constexpr std::size_t kFramesAfterwards = 5;
    ControllerSim& sim = Start(WithFastFrames());
    RawClient relayClient(sim.ServerPort());
    const quint64 relayId = Connect(relayClient);
    RawClient observer(sim.ServerPort());
    const quint64 observerId = Connect(observer);

    // At least one frame is awaited first, so the stream holds frames before the report and the
    // split between them is tested.
    ASSERT_TRUE(WaitFor([&] { return !m_frames[relayId].empty(); }));
    relayClient.Send(Bytes(kStateQuery));
    const QByteArray report = "RELAY-STATE-255,0,0,0,0,OK";
    ASSERT_TRUE(WaitFor([&] { return relayClient.Received().endsWith(report); }));

    // The observer receiving 5 more frames proves that frames kept flowing meanwhile, so an
    // unchanged count for the relay connection means it was stopped, not that frames had ceased.
    const std::size_t framesToRelay = m_frames[relayId].size();
    const std::size_t framesToObserver = m_frames[observerId].size();
    ASSERT_TRUE(WaitFor([&] { return m_frames[observerId].size() >= framesToObserver + kFramesAfterwards; }));

    EXPECT_EQ(m_frames[relayId].size(), framesToRelay);
    // The stream is the frames sent before the command, then the report, nothing after.
    const qsizetype framesLength = ExpectFrames(relayClient.Received(), m_frames[relayId]);
    EXPECT_EQ(relayClient.Received().mid(framesLength), report);
}

TEST_F(ControllerSimTest, SensorPortCarriesFramesOnlyAndIgnoresCommands)
{
    constexpr std::size_t kFramesToCheck = 4;
    SimOptions options = WithFastFrames();
    // Port 0 for the sensor port opens a second listener on a free port, besides the main one.
    options.sensorPort = 0;
    ControllerSim& sim = Start(options);
    ASSERT_NE(sim.SensorServerPort(), 0);
    ASSERT_NE(sim.SensorServerPort(), sim.ServerPort());

    RawClient sensorClient(sim.SensorServerPort());
    const quint64 sensorId = Connect(sensorClient);
    const QByteArray commands = Bytes(kAllOnCommand) + Bytes(kStateQuery);
    sensorClient.Send(commands);
    // Frames are counted only after the commands were read, so the frames afterwards show that
    // commands do not stop frames on this port.
    ASSERT_TRUE(WaitForSimToRead(static_cast<std::uint64_t>(commands.size())));
    const std::size_t framesBefore = m_frames[sensorId].size();
    ASSERT_TRUE(WaitFor([&] { return m_frames[sensorId].size() >= framesBefore + kFramesToCheck; }));

    EXPECT_EQ(sim.Counters().commandsHandled, 0u);
    // A value-initialised array has every relay off, so the all-on command on the sensor port
    // changed nothing.
    EXPECT_EQ(sim.RelayStates(), RelayStateArray{});
    // Waits for the bytes of every frame recorded so far before checking them all.
    ASSERT_TRUE(sensorClient.WaitForBytes(TotalLength(m_frames[sensorId], m_frames[sensorId].size())));
    ExpectFrames(sensorClient.Received(), m_frames[sensorId]);

    // The main port still answers commands.
    RawClient relayClient(sim.ServerPort());
    Connect(relayClient);
    relayClient.Send(Bytes(kAllOffCommand));
    ASSERT_TRUE(WaitFor([&] { return relayClient.Received().endsWith(Bytes(kAllOffReply)); }));
}

TEST_F(ControllerSimTest, TakenPortFailsWithAClearErrorAndListensOnNothing)
{
    ControllerSim& first = Start(WithoutFrames());
    const quint16 taken = first.ServerPort();

    SimOptions sameMainPort = WithoutFrames();
    sameMainPort.port = taken;
    ControllerSim second(sameMainPort);
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(second.ErrorText().contains(QStringLiteral("port %1").arg(taken))) << second.ErrorText().toStdString();
    EXPECT_TRUE(second.ErrorText().contains(QStringLiteral("already in use"))) << second.ErrorText().toStdString();

    SimOptions sameSensorPort = WithoutFrames();
    sameSensorPort.sensorPort = taken;
    ControllerSim third(sameSensorPort);
    EXPECT_FALSE(third.Listen());
    EXPECT_TRUE(third.ErrorText().contains(QStringLiteral("already in use"))) << third.ErrorText().toStdString();
    // The third sim's main port is free. Port 0 shows that its main listener was not kept once the
    // sensor port failed.
    EXPECT_EQ(third.ServerPort(), 0);
}

TEST_F(ControllerSimTest, RandomBytesNeitherStopNorConfuseTheRelays)
{
    // 256 KiB of random bytes with a fixed seed, sent in one write ahead of the query.
    constexpr qsizetype kNoise = 256 * 1024;
    ControllerSim& sim = Start(WithoutFrames());
    RawClient client(sim.ServerPort());
    Connect(client);

    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray noise(kNoise, '\0');
    for (char& c : noise)
        c = static_cast<char>(byte(random));
    client.Send(noise + Bytes(kStateQuery));

    const QByteArray report = "RELAY-STATE-255,0,0,0,0,OK";
    ASSERT_TRUE(WaitFor([&] { return client.Received().endsWith(report); }));
    // The count covers all noise bytes plus the query, so no byte was skipped unread.
    EXPECT_EQ(sim.Counters().bytesReceived, static_cast<std::uint64_t>(noise.size()) + kStateQuery.size());
}

// Faults that end the connection: the peer sees it end, the sim forgets it.
struct EndingFault {
    const char* name;
    // Sets the fault fields on the options before the sim is built.
    std::function<void(FaultOptions&)> arm;
};

void PrintTo(const EndingFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class ConnectionEndingFaults : public ControllerSimTest, public testing::WithParamInterface<EndingFault> {};

TEST_P(ConnectionEndingFaults, EndTheConnectionSoonAfterAccept)
{
    SimOptions options = WithFastFrames();
    GetParam().arm(options.faults);
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    // Both faults act 50 ms after accept, so the client sees the connection end without sending
    // anything.
    ASSERT_TRUE(client.WaitDisconnected());
    EXPECT_TRUE(WaitFor([&] { return sim.OpenConnections() == 0; }));
    // One connection triggers the fault exactly once.
    EXPECT_EQ(sim.Counters().faultsInjected, 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionEndingFaults,
                         testing::Values(EndingFault{"Close", [](FaultOptions& f) { f.closeAfter = milliseconds{50}; }},
                                         EndingFault{"Reset",
                                                     [](FaultOptions& f) { f.resetAfter = milliseconds{50}; }}));

// Faults that cut or glue replies: the stream still carries every reply whole
// and in order, which is what the panel's own splitting then has to cope with.
struct ReplyFault {
    const char* name;
    std::function<void(FaultOptions&)> arm;
    // The expected count of faultsInjected. Split and Drip count once per reply, giving 2 for two
    // replies. Glue counts once for the pair joined into one send.
    std::uint64_t faults;
};

void PrintTo(const ReplyFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class ReplyFaults : public ControllerSimTest, public testing::WithParamInterface<ReplyFault> {};

TEST_P(ReplyFaults, KeepEveryReplyWholeInTheStream)
{
    SimOptions options = WithoutFrames();
    GetParam().arm(options.faults);
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    client.Send(Bytes(RelayCommand(5)) + Bytes(RelayCommand(16)));

    // Whatever the cutting or joining, the 41 bytes must be the two replies whole and in order.
    const QByteArray expected = "RELAY-KEY-255,5,1,OKRELAY-KEY-255,16,1,OK";
    ASSERT_TRUE(client.WaitForBytes(expected.size()));
    EXPECT_EQ(client.Received(), expected);
    // repliesSent still counts 2 when the replies were glued into one send.
    EXPECT_TRUE(WaitFor([&] { return sim.Counters().repliesSent == 2; }));
    EXPECT_EQ(sim.Counters().faultsInjected, GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplyFaults,
                         testing::Values(ReplyFault{"Split", [](FaultOptions& f) { f.splitReplies = true; }, 2},
                                         ReplyFault{"Drip", [](FaultOptions& f) { f.dripReplies = true; }, 2},
                                         ReplyFault{"Glue", [](FaultOptions& f) { f.glueReplies = true; }, 1},
                                         ReplyFault{"GlueAndSplit",
                                                    [](FaultOptions& f) {
                                                        f.glueReplies = true;
                                                        f.splitReplies = true;
                                                    },
                                                    2}));

TEST_F(ControllerSimTest, GlueWithoutAPartnerSendsTheReplyAlone)
{
    SimOptions options = WithoutFrames();
    options.faults.glueReplies = true;
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    client.Send(Bytes(kAllOnCommand));
    ASSERT_TRUE(client.WaitForBytes(static_cast<qsizetype>(kAllOnReply.size())));
    EXPECT_EQ(client.Received(), Bytes(kAllOnReply));
    // A lone reply has nothing to join, so no fault is counted and the reply arrives unchanged.
    EXPECT_EQ(sim.Counters().faultsInjected, 0u);
}

TEST_F(ControllerSimTest, FloodComesFirstThenRepliesAsUsual)
{
    constexpr std::size_t kFlood = 5000;
    SimOptions options = WithoutFrames();
    // 5000 flood bytes are sent on connect, before any command is answered.
    options.faults.floodBytes = kFlood;
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    ASSERT_TRUE(client.WaitForBytes(kFlood));
    client.Send(Bytes(kStateQuery));
    const QByteArray report = "RELAY-STATE-255,0,0,0,0,OK";
    ASSERT_TRUE(client.WaitForBytes(static_cast<qsizetype>(kFlood) + report.size()));
    // After the flood, the stream is exactly the report, so flooding left the reply path
    // unchanged.
    EXPECT_EQ(client.Received().mid(static_cast<qsizetype>(kFlood)), report);
    EXPECT_EQ(sim.Counters().faultsInjected, 1u);
}

TEST_F(ControllerSimTest, GarbageArrivesNowAndThenInShortBursts)
{
    SimOptions options = WithoutFrames();
    options.faults.garbage = true;
    options.faults.garbageInterval = milliseconds{10};
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    ASSERT_TRUE(WaitFor([&] { return sim.Counters().faultsInjected >= 3; }));
    ASSERT_TRUE(client.WaitForBytes(3));
    // Every byte received belongs to a burst the sim has counted.
    const auto bursts = static_cast<qsizetype>(sim.Counters().faultsInjected);
    // Every burst counted has at most kMaxGarbageBurst bytes. The counter is read after the bytes
    // arrived, so it includes every delivered burst.
    EXPECT_LE(client.Received().size(), bursts * static_cast<qsizetype>(kMaxGarbageBurst));
}

TEST_F(ControllerSimTest, SilentSimReadsEverythingAndSaysNothing)
{
    SimOptions options = WithFastFrames();
    // Silence must override both the fast frames and the flood, so nothing at all reaches the
    // client.
    options.faults.silent = true;
    options.faults.floodBytes = 100;
    ControllerSim& sim = Start(options);
    RawClient client(sim.ServerPort());
    Connect(client);

    client.Send(Bytes(kStateQuery));
    // The checks run only after the sim has read the query, so zero commands handled means it
    // ignored the query, not that the query was still on its way.
    ASSERT_TRUE(WaitForSimToRead(kStateQuery.size()));
    EXPECT_EQ(sim.Counters().commandsHandled, 0u);
    EXPECT_EQ(sim.Counters().repliesSent, 0u);
    EXPECT_EQ(sim.Counters().framesSent, 0u);
    EXPECT_TRUE(client.Received().isEmpty());
}

}  // namespace
}  // namespace homepanel::sim
