// Controller confirmations and sensor records to retained MQTT states,
// availability, the state poll and republishing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BridgeTestSupport.h"
#include "bridge/Bridge.h"
#include "bridge/Discovery.h"
#include "sensor/SensorFrame.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using test::kStart;
using test::LogTexts;
using test::Published;
using test::SentBytes;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

using Topics = std::vector<std::pair<std::string, std::string>>;

// Builds the expected state topics for relays firstRelay through kRelayCount, in ascending order
// and all with one payload. With the default start, index k holds relay k+1. A start of 2 leaves
// relay 1 out, which is what an all-on expects once relay 1 is already on.
Topics AllRelays(const std::string& payload, int firstRelay = 1)
{
    Topics topics;
    for (int relay = firstRelay; relay <= kRelayCount; ++relay)
        topics.emplace_back("house/panel/relay/" + std::to_string(relay) + "/state", payload);
    return topics;
}

// A state report with relays 1 and 3 (field 4 = 5) and 32 (field 1 = 128) on.
const std::string kReport = "RELAY-STATE-255,128,0,0,5,OK";

Topics ReportStates()
{
    Topics topics = AllRelays("OFF");
    // Indices 0, 2 and 31 are relays 1, 3 and 32, the ones kReport switches on. Every other relay
    // stays OFF, so a first report publishes all relays in order.
    topics[0].second = topics[2].second = topics[31].second = "ON";
    return topics;
}

// One parameterised case. earlierReplies are fed in first to set up the known states. Then only
// the publishes caused by reply are compared, in order, against published, and an empty list means
// the reply must change nothing.
struct ConfirmationCase {
    const char* name;
    std::vector<std::string> earlierReplies;
    std::string reply;
    Topics published;
};

// Lets googletest print a case by its name alone instead of dumping the struct's bytes.
void PrintTo(const ConfirmationCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases cover both single-relay forms (KEY and SET), the all-relays forms (AON and AOF) and
// full reports. Only states that differ from the known ones are published, and malformed replies
// publish nothing.
class ConfirmationTest : public testing::TestWithParam<ConfirmationCase> {};

TEST_P(ConfirmationTest, PublishesTheStatesThatChanged)
{
    Bridge bridge(test::TestConfig());
    // The publishes from the earlier replies are discarded; only their effect on the known states
    // carries over.
    for (const std::string& reply : GetParam().earlierReplies)
        bridge.OnRelayReply(reply, kStart);
    EXPECT_THAT(Published(bridge.OnRelayReply(GetParam().reply, kStart)), ElementsAreArray(GetParam().published));
}

// The last lambda names each case by its name field, so a failure reads as
// Cases/ConfirmationTest.PublishesTheStatesThatChanged/KeyFormOn. The explicit length 27 keeps the
// embedded zero byte inside the noise string. In "RELAY-RELAY-SET-255,8,1,OK" the first "RELAY-"
// counts as noise, and the rest confirms relay 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmationTest,
    testing::Values(
        ConfirmationCase{"KeyFormOn", {}, "RELAY-KEY-255,7,1,OK", {{"house/panel/relay/7/state", "ON"}}},
        ConfirmationCase{"SetFormOff", {}, "RELAY-SET-255,32,0,OK", {{"house/panel/relay/32/state", "OFF"}}},
        ConfirmationCase{"KeyThenSetFormChange",
                         {"RELAY-KEY-255,7,1,OK"},
                         "RELAY-SET-255,7,0,OK",
                         {{"house/panel/relay/7/state", "OFF"}}},
        ConfirmationCase{"SameStateAgainIsQuiet", {"RELAY-KEY-255,7,1,OK"}, "RELAY-SET-255,7,1,OK", {}},
        ConfirmationCase{"AllOn", {}, "RELAY-AON-255,1,1,OK", AllRelays("ON")},
        ConfirmationCase{"AllOffAfterAllOn", {"RELAY-AON-255,1,1,OK"}, "RELAY-AOF-255,1,1,OK", AllRelays("OFF")},
        ConfirmationCase{
            "AllOnAfterOneOnSkipsThatOne", {"RELAY-KEY-255,1,1,OK"}, "RELAY-AON-255,1,1,OK", AllRelays("ON", 2)},
        ConfirmationCase{"StateReport", {}, kReport, ReportStates()},
        ConfirmationCase{"StateReportOnlyChanges",
                         {"RELAY-AOF-255,1,1,OK"},
                         kReport,
                         {{"house/panel/relay/1/state", "ON"},
                          {"house/panel/relay/3/state", "ON"},
                          {"house/panel/relay/32/state", "ON"}}},
        ConfirmationCase{"SameReportAgainIsQuiet", {kReport}, kReport, {}},
        ConfirmationCase{"BadFieldChangesNothing", {"RELAY-AOF-255,1,1,OK"}, "RELAY-STATE-255,1,x,0,0,OK", {}},
        ConfirmationCase{"WrongFieldCountChangesNothing", {}, "RELAY-STATE-255,1,2,3,OK", {}},
        ConfirmationCase{"GarbageChangesNothing", {}, "RELAY-KEY-255,7,2,OK", {}},
        // Noise between two replies is glued to the front of the next one.
        ConfirmationCase{"NoiseBeforeAnAcknowledgement",
                         {},
                         std::string("\x00\xff\x42junkRELAY-KEY-255,7,1,OK", 27),
                         {{"house/panel/relay/7/state", "ON"}}},
        ConfirmationCase{
            "NoiseThatLooksLikeAReplyStart", {}, "RELAY-RELAY-SET-255,8,1,OK", {{"house/panel/relay/8/state", "ON"}}},
        ConfirmationCase{"NoiseBeforeAStateReport",
                         {"RELAY-AOF-255,1,1,OK"},
                         "\r\x13" + kReport,
                         {{"house/panel/relay/1/state", "ON"},
                          {"house/panel/relay/3/state", "ON"},
                          {"house/panel/relay/32/state", "ON"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// logWords is a substring that the single non-verbose log line must contain. It is either the
// whole refused reply in quotes or, for a field that is not a number, the offending field.
struct RefusedReplyCase {
    const char* name;
    std::string reply;
    const char* logWords;
};

void PrintTo(const RefusedReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedReplyTest : public testing::TestWithParam<RefusedReplyCase> {};

TEST_P(RefusedReplyTest, IsLoggedWithItsTextAndKeepsTheKnownStates)
{
    Bridge bridge(test::TestConfig());
    // A full report comes first, so the refused reply has known states it could wrongly overwrite.
    bridge.OnRelayReply(kReport, kStart);
    const BridgeActions actions = bridge.OnRelayReply(GetParam().reply, kStart + 1s);
    EXPECT_THAT(LogTexts(actions), ElementsAre(HasSubstr(GetParam().logWords)));
    EXPECT_THAT(test::Only<Publish>(actions), IsEmpty());
    // Still known as before: a republish carries the report's states.
    const Topics republished = Published(bridge.OnBrokerConnected());
    for (const auto& state : ReportStates())
        EXPECT_THAT(republished, Contains(state));
}

// The Binary case's explicit length 5 keeps the zero byte inside the reply, and its log is
// expected to show the non-printable bytes as uppercase hex escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReplyTest,
    testing::Values(RefusedReplyCase{"BadField", "RELAY-STATE-255,1,x,0,0,OK", "'RELAY-STATE-255,1,x,0,0,OK'"},
                    RefusedReplyCase{"BadFieldNamed", "RELAY-STATE-255,$,0,0,0,OK", "bad field '$'"},
                    RefusedReplyCase{"ThreeFields", "RELAY-STATE-255,1,2,3,OK", "'RELAY-STATE-255,1,2,3,OK'"},
                    RefusedReplyCase{"Unrecognised", "RELAY-KEY-255,40,1,OK", "'RELAY-KEY-255,40,1,OK'"},
                    RefusedReplyCase{"Binary", std::string("\xff\x00,OK", 5), "'\\xFF\\x00,OK'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeStateTest, NoiseBeforeAReplyIsLoggedRateLimited)
{
    Bridge bridge(test::TestConfig());
    // The three bytes before the reply's start are logged verbatim with their count, and the reply
    // after them is still handled.
    EXPECT_THAT(LogTexts(bridge.OnRelayReply("xyzRELAY-KEY-255,7,1,OK", kStart)),
                ElementsAre(HasSubstr("skipped 3 bytes of noise before a controller reply: 'xyz'")));
    // Ten milliseconds later the same noise is skipped again but not logged: the noise log is
    // limited by time, not by reply.
    EXPECT_THAT(LogTexts(bridge.OnRelayReply("xyzRELAY-KEY-255,7,0,OK", kStart + 10ms)), IsEmpty());
}

TEST(BridgeStateTest, AnOverlongReplyIsLoggedOnceASecondWithTheDroppedCount)
{
    Bridge bridge(test::TestConfig());
    // A zero-byte overflow logs nothing. The first real overflow logs at once with its count, and
    // later ones within the same second are only counted.
    EXPECT_THAT(LogTexts(bridge.OnRelayOverflow(0, kStart)), IsEmpty());
    EXPECT_THAT(LogTexts(bridge.OnRelayOverflow(4096, kStart)), ElementsAre(HasSubstr("dropped 4096 bytes")));
    EXPECT_THAT(LogTexts(bridge.OnRelayOverflow(100, kStart + 10ms)), IsEmpty());
    EXPECT_EQ(bridge.NextTickIn(kStart + 10ms), 990ms) << "the suppressed line is due with the second";
    // When the second is up, the tick emits a summary counting the one suppressed overflow; it is
    // due 1s - 10ms = 990ms after that overflow arrived.
    EXPECT_THAT(LogTexts(bridge.OnTick(kStart + 1s)), ElementsAre(HasSubstr("1 more overlong controller replies")));
}

TEST(BridgeStateTest, ConfirmationTextsGoToTheVerboseLog)
{
    Bridge bridge(test::TestConfig());
    // Confirmations are logged as verbose-only lines, which LogTexts would drop, so Only<LogLine>
    // is used here to check the flag.
    EXPECT_THAT(test::Only<LogLine>(bridge.OnRelayReply("RELAY-KEY-255,7,1,OK", kStart)),
                ElementsAre(LogLine{"Relay-7 ON OK!", true}));
    EXPECT_THAT(test::Only<LogLine>(bridge.OnRelayReply("RELAY-AON-255,1,1,OK", kStart)),
                ElementsAre(LogLine{"ALL RELAY in ON!", true}));
}

TEST(BridgeStateTest, AvailabilityFollowsEachConnectionAndIsPublishedOnChangeOnly)
{
    Bridge bridge(test::TestConfig());
    // Each link has its own status topic, and a repeated report of the same state publishes
    // nothing.
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Relay, true, kStart)),
                ElementsAre(Pair("house/panel/relay/status", "online")));
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Relay, true, kStart)), IsEmpty());
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Sensor, true, kStart)),
                ElementsAre(Pair("house/panel/sensor/status", "online")));
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Relay, false, kStart)),
                ElementsAre(Pair("house/panel/relay/status", "offline")));
    // The supervisor reports a failed attempt every 3 s while the controller is away.
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Relay, false, kStart + 3s)), IsEmpty());
    EXPECT_THAT(Published(bridge.OnLinkChanged(Link::Sensor, false, kStart)),
                ElementsAre(Pair("house/panel/sensor/status", "offline")));
}

TEST(BridgeStateTest, TheGatewaysOwnStatusIsTheWillAndTheLastWord)
{
    Bridge bridge(test::TestConfig());
    // The same retained QoS 1 "offline" is both the last will held by the broker and the message
    // sent on an orderly shutdown, so the status reads the same either way.
    EXPECT_EQ(bridge.Will(), (Publish{"house/panel/status", "offline", true, 1}));
    EXPECT_THAT(bridge.OnShutdown(), ElementsAre(BridgeAction{Publish{"house/panel/status", "offline", true, 1}}));
}

TEST(BridgeStateTest, LostControllerKeepsTheRelayStatesForTheNextRepublish)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    bridge.OnRelayReply("RELAY-KEY-255,9,1,OK", kStart);
    // Losing the controller link publishes its offline status but keeps the last confirmed relay
    // states.
    bridge.OnLinkChanged(Link::Relay, false, kStart + 1s);
    const Topics republished = Published(bridge.OnBrokerConnected());
    EXPECT_THAT(republished, Contains(Pair("house/panel/relay/9/state", "ON")));
    EXPECT_THAT(republished, Contains(Pair("house/panel/relay/status", "offline")));
}

// ---- the state poll ----

TEST(BridgeStateTest, PollsEveryPollSecondsWhileTheRelayConnectionIsUp)
{
    GatewayConfig config = test::TestConfig();
    config.mqtt.pollSeconds = 10;
    Bridge bridge(config);
    // Even at a time well past the poll interval, nothing is sent while the relay link is still
    // down.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 60s)), IsEmpty()) << "no poll before the connection is up";

    // Feeds a full state report as the controller's answer, at the given time.
    const auto answer = [&bridge](Clock::time_point at) { bridge.OnRelayReply(kReport, at); };
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    answer(kStart);  // the query the connection's supervisor sent
    EXPECT_EQ(bridge.NextTickIn(kStart), kIdleTick) << "the poll is further away than the idle tick";
    // The first poll is due pollSeconds after the answer at kStart, so 10s - 9.5s = 500ms remain.
    EXPECT_EQ(bridge.NextTickIn(kStart + 9500ms), 500ms);
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 9999ms)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 10s)), ElementsAre("RELAY-STATE-255"));
    // A second tick at the same instant sends nothing, because the query just sent is still
    // outstanding.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 10s)), IsEmpty());
    answer(kStart + 11s);
    // A late tick sends one query, not the missed ones.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 25s)), ElementsAre("RELAY-STATE-255"));
    answer(kStart + 26s);
    // The next poll is due 10s after the query sent at 25s, not 10s after the answer at 26s, so at
    // 35s.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 34s)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 35s)), ElementsAre("RELAY-STATE-255"));
    // Unanswered: a controller slower than the poll is not handed more queries.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 45s)), IsEmpty());
    // Once the answer arrives at 50s, the overdue poll goes out on the next tick, at 55s.
    answer(kStart + 50s);
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 55s)), ElementsAre("RELAY-STATE-255"));

    // After the link drops, no polls are sent however much time passes.
    bridge.OnLinkChanged(Link::Relay, false, kStart + 56s);
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 90s)), IsEmpty());
    // Re-established: counted from the new establishment.
    bridge.OnLinkChanged(Link::Relay, true, kStart + 100s);
    answer(kStart + 100s);
    // Counting from the new establishment at 100s, the poll is due at 110s, so 105s is still too
    // early.
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 105s)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 110s)), ElementsAre("RELAY-STATE-255"));
}

TEST(BridgeStateTest, PollSecondsZeroNeverPolls)
{
    GatewayConfig config = test::TestConfig();
    // Zero turns polling off altogether, and NextTickIn then stays at the idle interval.
    config.mqtt.pollSeconds = 0;
    Bridge bridge(config);
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    for (int second = 0; second < 100; ++second)
        EXPECT_THAT(SentBytes(bridge.OnTick(kStart + std::chrono::seconds(second))), IsEmpty());
    EXPECT_EQ(bridge.NextTickIn(kStart), kIdleTick);
}

// ---- sensors ----

TEST(BridgeStateTest, InputsArePublishedWhenTheyChange)
{
    Bridge bridge(test::TestConfig());
    DigitalInputRecord inputs;
    // Index 2 is input 3: active[] is zero-based while the topics are one-based.
    inputs.active[2] = true;
    Topics first;
    for (int k = 1; k <= kDigitalInputCount; ++k)
        first.emplace_back("house/panel/input/" + std::to_string(k) + "/state", k == 3 ? "ON" : "OFF");
    // A first record publishes every input in order, not just the active one.
    EXPECT_THAT(Published(bridge.OnSensorRecord(inputs, kStart)), ElementsAreArray(first));
    EXPECT_THAT(Published(bridge.OnSensorRecord(inputs, kStart + 250ms)), IsEmpty());
    inputs.active[2] = false;
    inputs.active[15] = true;
    // Inputs are published as soon as they change, here 500ms after the last publish, with no
    // once-a-second hold.
    EXPECT_THAT(Published(bridge.OnSensorRecord(inputs, kStart + 500ms)),
                ElementsAre(Pair("house/panel/input/3/state", "OFF"), Pair("house/panel/input/16/state", "ON")));
    // An empty record (std::monostate) publishes nothing.
    EXPECT_THAT(Published(bridge.OnSensorRecord(std::monostate{}, kStart)), IsEmpty());
}

// Builds an analog record from 1-based channel numbers, with channel 1 at volts[0]. Channels not
// listed keep the record's default, which the tests expect to print as 0.00.
AnalogInputRecord Analog(std::initializer_list<std::pair<int, float>> values)
{
    AnalogInputRecord record;
    for (const auto& [channel, volts] : values)
        record.volts[static_cast<std::size_t>(channel - 1)] = volts;
    return record;
}

TEST(BridgeStateTest, AFirstRecordPublishesEveryChannel)
{
    Bridge bridge(test::TestConfig());
    // A first analog record publishes all 16 channels with two decimals, and negative values keep
    // their sign.
    const Topics analog = Published(bridge.OnSensorRecord(Analog({{1, 3.3F}, {16, -5.3F}}), kStart));
    ASSERT_EQ(analog.size(), 16u);
    EXPECT_THAT(analog.front(), Pair("house/panel/analog/1/state", "3.30"));
    EXPECT_THAT(analog[1], Pair("house/panel/analog/2/state", "0.00"));
    EXPECT_THAT(analog.back(), Pair("house/panel/analog/16/state", "-5.30"));

    TemperatureRecord temperatures;
    // Temperatures are formatted the same way, and a first record publishes all five channels.
    temperatures.celsius = {21.5F, -12.25F, 0.F, 99.99F, 125.F};
    EXPECT_THAT(
        Published(bridge.OnSensorRecord(temperatures, kStart)),
        ElementsAre(Pair("house/panel/temperature/1/state", "21.50"), Pair("house/panel/temperature/2/state", "-12.25"),
                    Pair("house/panel/temperature/3/state", "0.00"), Pair("house/panel/temperature/4/state", "99.99"),
                    Pair("house/panel/temperature/5/state", "125.00")));
}

TEST(BridgeStateTest, AChannelIsPublishedAtMostOnceASecondAndTheLatestValueWins)
{
    Bridge bridge(test::TestConfig());
    // Channel 4 is published at kStart, which starts its one-second hold.
    bridge.OnSensorRecord(Analog({{4, 1.F}}), kStart);
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{4, 2.F}}), kStart + 250ms)), IsEmpty());
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{4, 3.F}}), kStart + 500ms)), IsEmpty());
    // The held value is due 1s after the publish at kStart, which is 500ms from here.
    EXPECT_EQ(bridge.NextTickIn(kStart + 500ms), 500ms);
    EXPECT_THAT(Published(bridge.OnTick(kStart + 999ms)), IsEmpty());
    // Only the latest held value, 3.00, goes out; 2.00 is never published.
    EXPECT_THAT(Published(bridge.OnTick(kStart + 1s)), ElementsAre(Pair("house/panel/analog/4/state", "3.00")));
    EXPECT_THAT(Published(bridge.OnTick(kStart + 1500ms)), IsEmpty());
    // Unchanged values are not republished, however long it has been.
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{4, 3.F}}), kStart + 10s)), IsEmpty());
    // Changed after a quiet second: at once.
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{4, 3.01F}}), kStart + 10s)),
                ElementsAre(Pair("house/panel/analog/4/state", "3.01")));
}

TEST(BridgeStateTest, AValueThatReturnsWithinTheSecondIsNotPublishedAgain)
{
    Bridge bridge(test::TestConfig());
    // 1.00 is published at kStart and 4.00 at 200ms is held. The return to 1.00 at 400ms equals
    // what was last published, so the held value is dropped and nothing falls due.
    bridge.OnSensorRecord(Analog({{2, 1.F}}), kStart);
    bridge.OnSensorRecord(Analog({{2, 4.F}}), kStart + 200ms);
    bridge.OnSensorRecord(Analog({{2, 1.F}}), kStart + 400ms);
    EXPECT_THAT(Published(bridge.OnTick(kStart + 2s)), IsEmpty());
}

TEST(BridgeStateTest, ChannelsAreLimitedIndependently)
{
    Bridge bridge(test::TestConfig());
    bridge.OnSensorRecord(Analog({}), kStart);  // every channel published at the start
    // At 1.5s channel 1 has been quiet for more than a second, so 1.00 goes out at once.
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{1, 1.F}}), kStart + 1500ms)),
                ElementsAre(Pair("house/panel/analog/1/state", "1.00")));
    // Channel 1 was published half a second ago, channel 2 two seconds ago.
    EXPECT_THAT(Published(bridge.OnSensorRecord(Analog({{1, 1.5F}, {2, 2.F}}), kStart + 2s)),
                ElementsAre(Pair("house/panel/analog/2/state", "2.00")));
    // Temperatures have channels of their own.
    TemperatureRecord temperatures;
    temperatures.celsius[0] = 20.F;
    // Temperature channel 1 is published at 2s even though analog channel 1 is being held. The
    // four wildcards are the first record's other temperature channels.
    EXPECT_THAT(
        Published(bridge.OnSensorRecord(temperatures, kStart + 2s)),
        ElementsAre(Pair("house/panel/temperature/1/state", "20.00"), testing::_, testing::_, testing::_, testing::_));
    EXPECT_THAT(Published(bridge.OnTick(kStart + 2400ms)), IsEmpty());
    // Analog channel 1's held 1.50 is due 1s after its publish at 1.5s, so at 2.5s rather than
    // 2.4s.
    EXPECT_THAT(Published(bridge.OnTick(kStart + 2500ms)), ElementsAre(Pair("house/panel/analog/1/state", "1.50")));
}

// ---- republishing ----

TEST(BridgeStateTest, BrokerConnectPublishesStatusDiscoveryAvailabilityAndKnownStates)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Sensor, true, kStart);
    bridge.OnRelayReply("RELAY-KEY-255,2,1,OK", kStart);
    DigitalInputRecord inputs;
    inputs.active[0] = true;
    bridge.OnSensorRecord(inputs, kStart);
    bridge.OnSensorRecord(Analog({{1, 3.3F}}), kStart);
    // This value is held inside the second after the 3.30 publish, so the republish carries 3.30,
    // the last value actually published.
    bridge.OnSensorRecord(Analog({{1, 4.4F}}), kStart + 100ms);  // still pending

    const Topics published = Published(bridge.OnBrokerConnected());
    ASSERT_FALSE(published.empty());
    // The gateway's own online status leads the republish.
    EXPECT_THAT(published.front(), Pair("house/panel/status", "online"));
    std::vector<std::string> discovery;
    for (const auto& [topic, payload] : published)
        if (topic.starts_with("ha/"))
            discovery.push_back(topic);
    EXPECT_THAT(discovery, ElementsAre("ha/device/gw1/config"));  // one document for the whole device
    // Relay availability is republished as offline because its link was never reported up.
    EXPECT_THAT(published, Contains(Pair("house/panel/relay/status", "offline")));
    EXPECT_THAT(published, Contains(Pair("house/panel/sensor/status", "online")));
    EXPECT_THAT(published, Contains(Pair("house/panel/relay/2/state", "ON")));
    EXPECT_THAT(published, Contains(Pair("house/panel/input/1/state", "ON")));
    // Every input from the one digital record is republished, inactive ones included.
    EXPECT_THAT(published, Contains(Pair("house/panel/input/16/state", "OFF")));
    EXPECT_THAT(published, Contains(Pair("house/panel/analog/1/state", "3.30")));
    EXPECT_THAT(published, testing::Not(Contains(Pair("house/panel/analog/1/state", "4.40"))));
    // Relays never confirmed are not guessed.
    EXPECT_THAT(published, testing::Not(Contains(Pair("house/panel/relay/1/state", testing::_))));
    EXPECT_THAT(published, testing::Not(Contains(Pair("house/panel/temperature/1/state", testing::_))));
}

// Values are replaced every second, so a lost one costs nothing and QoS 0
// spares an acknowledgement each; a lost relay state or availability would
// stay wrong, so those keep QoS 1. Both kinds, live and republished.
TEST(BridgeStateTest, SensorValuesGoAtQosZeroAndEverythingElseAtQosOne)
{
    Bridge bridge(test::TestConfig());
    // Actions from every path go into one list, so live publishes and republished ones are both
    // checked.
    BridgeActions actions = bridge.OnLinkChanged(Link::Sensor, true, kStart);
    auto add = [&actions](BridgeActions more) { actions.insert(actions.end(), more.begin(), more.end()); };
    add(bridge.OnRelayReply("RELAY-KEY-255,2,1,OK", kStart));
    DigitalInputRecord inputs;
    inputs.active[0] = true;
    add(bridge.OnSensorRecord(inputs, kStart));
    add(bridge.OnSensorRecord(Analog({{1, 3.3F}}), kStart));
    TemperatureRecord temperatures;
    temperatures.celsius[0] = 21.5F;
    add(bridge.OnSensorRecord(temperatures, kStart));
    add(bridge.OnSensorRecord(Analog({{1, 4.4F}}), kStart + 100ms));
    add(bridge.OnTick(kStart + 1s));  // the pending 4.40
    // The per-entity documents of an earlier run: migrated and cleared at QoS 1 too.
    GatewayConfig perEntity = test::TestConfig();
    perEntity.mqtt.discoveryMode = DiscoveryMode::Entities;
    HeldTopics held;
    for (const DiscoveryDocument& document : DiscoveryDocuments(perEntity))
        held[document.topic] = document.json;
    add(bridge.OnBrokerConnected(held));
    std::map<int, std::set<std::string>> topicsByQos;
    for (const Publish& publish : test::Only<Publish>(actions)) {
        EXPECT_TRUE(publish.retain) << publish.topic;
        // "ha/switch", "house/panel/analog": the kind of topic, without its number.
        const int levels = publish.topic.starts_with("ha/") ? 2 : 3;
        std::size_t end = 0;
        for (int level = 0; level < levels && end != std::string::npos; ++level)
            end = publish.topic.find('/', level == 0 ? 0 : end + 1);
        topicsByQos[publish.qos].insert(publish.topic.substr(0, end));
    }
    EXPECT_THAT(topicsByQos[0], ElementsAre("house/panel/analog", "house/panel/temperature"));
    EXPECT_THAT(topicsByQos[1],
                ElementsAre("ha/binary_sensor", "ha/button", "ha/device", "ha/sensor", "ha/switch", "house/panel/input",
                            "house/panel/relay", "house/panel/sensor", "house/panel/status"));
    // No QoS other than 0 and 1 appears.
    EXPECT_EQ(topicsByQos.size(), 2u);
}

TEST(BridgeStateTest, TheHubsBirthMessagesMakeOneRepublishOnTheNextTick)
{
    Bridge bridge(test::TestConfig());
    bridge.OnRelayReply(kReport, kStart);
    // Kept as the reference for what a republish contains.
    const BridgeActions onConnect = bridge.OnBrokerConnected();
    // A storm of births costs one republish, not one each.
    for (int k = 0; k < 5000; ++k)
        EXPECT_THAT(bridge.OnMessage("ha/status", "online", kStart + 1s), IsEmpty());
    // The births only mark a republish as wanted, and NextTickIn returns zero so the caller ticks
    // at once.
    EXPECT_EQ(bridge.NextTickIn(kStart + 1s), Clock::duration::zero());
    // Everything but our own "online", which is still retained: sent again, it
    // could itself be a birth to a gateway whose prefix is our base topic.
    std::vector<Publish> expected = test::Only<Publish>(onConnect);
    ASSERT_EQ(expected.front(), (Publish{"house/panel/status", "online"}));
    expected.erase(expected.begin());
    EXPECT_EQ(test::Only<Publish>(bridge.OnTick(kStart + 1s)), expected);
    // The republish runs once, and a later tick does not repeat it.
    EXPECT_THAT(test::Only<Publish>(bridge.OnTick(kStart + 1100ms)), IsEmpty());
    // An offline birth asks for nothing.
    EXPECT_THAT(bridge.OnMessage("ha/status", "offline", kStart + 2s), IsEmpty());
    EXPECT_THAT(test::Only<Publish>(bridge.OnTick(kStart + 2s)), IsEmpty());
}

// MQTT's topic filter rule: "+" one level, "#" the rest.
bool Matches(std::string_view filter, std::string_view topic)
{
    // Compares the two level by level, each pass taking the text up to the next '/' on both sides.
    // '#' accepts the rest, '+' accepts any single level, and once either side runs out the match
    // holds only if both ended together. For example, 'home/a/#' against 'home/a/status' matches
    // home and a, then returns true on '#'; 'home/+' against 'home/a/status' fails because the
    // filter ends first.
    while (true) {
        const std::size_t f = filter.find('/'), t = topic.find('/');
        const std::string_view level = filter.substr(0, f);
        if (level == "#")
            return true;
        if (level != "+" && level != topic.substr(0, t))
            return false;
        if (f == std::string_view::npos || t == std::string_view::npos)
            return f == t;
        filter.remove_prefix(f + 1);
        topic.remove_prefix(t + 1);
    }
}

TEST(BridgeStateTest, TwoGatewaysWithCrossedTopicsDoNotEchoEachOther)
{
    // One's base topic is the other's discovery prefix, both ways.
    GatewayConfig a = test::TestConfig(), b = test::TestConfig();
    a.mqtt.baseTopic = b.mqtt.discoveryPrefix = "home/a";
    b.mqtt.baseTopic = a.mqtt.discoveryPrefix = "home/b";
    b.mqtt.clientId = "gw2";
    Bridge bridges[] = {Bridge(a), Bridge(b)};
    // A broker between them: each publish reaches the other bridge when one of its filters matches.
    std::deque<std::pair<int, Publish>> inFlight;
    // Queues every publish a bridge emits, tagged with the bridge that emitted it.
    auto send = [&](int from, const BridgeActions& actions) {
        for (const Publish& p : test::Only<Publish>(actions))
            inFlight.emplace_back(from, p);
    };
    send(0, bridges[0].OnBrokerConnected());
    send(1, bridges[1].OnBrokerConnected());
    int delivered = 0;
    // At most 50 rounds, so an endless echo ends the loop instead of hanging. Each round drains
    // the queue, then ticks both bridges half a second later so any pending republish is emitted
    // too.
    for (int round = 0; round < 50 && !inFlight.empty(); ++round) {
        while (!inFlight.empty()) {
            const auto [from, publish] = inFlight.front();
            inFlight.pop_front();
            // A publish is offered only to the other bridge; delivery back to the sender is not
            // modelled.
            const int to = 1 - from;
            for (const std::string& filter : bridges[to].Subscriptions())
                if (Matches(filter, publish.topic)) {
                    ++delivered;
                    // A delivered message may produce publishes of its own, which go back on the
                    // queue.
                    send(to, bridges[to].OnMessage(publish.topic, publish.payload, kStart + round * 1s));
                }
        }
        for (int k : {0, 1})
            send(k, bridges[k].OnTick(kStart + round * 1s + 500ms));
    }
    EXPECT_TRUE(inFlight.empty()) << "still echoing after 50 rounds";
    // Each one's "online" is a birth to the other, answered once.
    EXPECT_EQ(delivered, 2);
}

TEST(BridgeStateTest, WithoutDiscoveryNoDocumentsAndTheBirthTopicIsUnknown)
{
    GatewayConfig config = test::TestConfig();
    config.mqtt.discoveryPrefix.clear();
    Bridge bridge(config);
    // With an empty discovery prefix, every publish stays under the base topic.
    for (const auto& [topic, payload] : Published(bridge.OnBrokerConnected()))
        EXPECT_TRUE(topic.starts_with("house/panel/")) << topic;
    // Without a discovery prefix, ha/status is not recognised as a birth topic, so it is logged as
    // unknown and triggers no republish.
    const BridgeActions actions = bridge.OnMessage("ha/status", "online", kStart);
    EXPECT_THAT(test::Only<Publish>(actions), IsEmpty());
    EXPECT_THAT(LogTexts(actions), ElementsAre(HasSubstr("unknown topic")));
}

}  // namespace
}  // namespace homepanel
