// MQTT commands to controller bytes: what each message sends, refuses or ignores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "bridge/Bridge.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using test::kStart;
using test::LogTexts;
using test::SentBytes;
using testing::AllOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

enum class Known { Unknown, On, Off };
enum class Logged { No, Yes };

// One case gives relay 5's prior state, the MQTT topic and payload, the exact byte strings
// expected out, and whether one log line appears along with a substring it must contain.
struct CommandCase {
    const char* name;
    Known relay5;
    std::string topic;
    std::string payload;
    std::vector<std::string> sent;
    Logged logged;
    // The empty default matches any text, so a logged case without logWords checks only that
    // exactly one line appears.
    const char* logWords = "";
};

// gtest calls this to print a parameter, so failures show the case's name instead of its raw
// bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandTest : public testing::TestWithParam<CommandCase> {
protected:
    // The relay link comes up at kStart; when relay 5's state is known, an acknowledgement setting
    // it is delivered at that same instant.
    CommandTest() : bridge(test::TestConfig())
    {
        bridge.OnLinkChanged(Link::Relay, true, kStart);
        if (GetParam().relay5 != Known::Unknown)
            bridge.OnRelayReply(
                RelayAcknowledgement(RelayReplyForm::Key, 5,
                                     GetParam().relay5 == Known::On ? LampState::Lit : LampState::Unlit),
                kStart);
    }
    Bridge bridge;
};

TEST_P(CommandTest, SendsExactlyTheDocumentedBytes)
{
    const CommandCase& c = GetParam();
    const BridgeActions actions = bridge.OnMessage(c.topic, c.payload, kStart + 1s);
    EXPECT_THAT(SentBytes(actions), ElementsAreArray(c.sent));
    const std::vector<std::string> logs = LogTexts(actions);
    if (c.logged == Logged::Yes) {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_THAT(logs[0], HasSubstr(c.logWords));
    } else {
        EXPECT_THAT(logs, IsEmpty());
    }
    // A command alone never changes a published state.
    EXPECT_THAT(test::Only<Publish>(actions), IsEmpty());
}

const std::string kSet5 = "house/panel/relay/5/set";
const std::string kAllSet = "house/panel/relay/all/set";

// TOGGLE always sends the key press. ON and OFF send that same key press only when the known state
// differs, send nothing when it already matches, and send nothing while the state is unknown.
INSTANTIATE_TEST_SUITE_P(
    Relay, CommandTest,
    testing::Values(
        CommandCase{"ToggleWithUnknownState", Known::Unknown, kSet5, "TOGGLE", {"RELAY-KEY-255,5,1"}, Logged::No},
        CommandCase{"ToggleWhenOn", Known::On, kSet5, "TOGGLE", {"RELAY-KEY-255,5,1"}, Logged::No},
        CommandCase{"OnWhenOff", Known::Off, kSet5, "ON", {"RELAY-KEY-255,5,1"}, Logged::No},
        CommandCase{"OffWhenOn", Known::On, kSet5, "OFF", {"RELAY-KEY-255,5,1"}, Logged::No},
        CommandCase{"OnWhenOnSendsNothing", Known::On, kSet5, "ON", {}, Logged::No},
        CommandCase{"OffWhenOffSendsNothing", Known::Off, kSet5, "OFF", {}, Logged::No},
        // The query sent on establishment is still unanswered: no second one.
        CommandCase{"OnWithUnknownStateWaits", Known::Unknown, kSet5, "ON", {}, Logged::No},
        CommandCase{"OffWithUnknownStateWaits", Known::Unknown, kSet5, "OFF", {}, Logged::No},
        CommandCase{
            "FirstRelay", Known::Unknown, "house/panel/relay/1/set", "TOGGLE", {"RELAY-KEY-255,1,1"}, Logged::No},
        CommandCase{
            "LastRelay", Known::Unknown, "house/panel/relay/32/set", "TOGGLE", {"RELAY-KEY-255,32,1"}, Logged::No}),
    [](const auto& info) { return std::string(info.param.name); });

// All-relays commands have separate command words for on and off; TOGGLE has no all-relays form
// and is only logged.
INSTANTIATE_TEST_SUITE_P(
    AllRelays, CommandTest,
    testing::Values(CommandCase{"AllOn", Known::Unknown, kAllSet, "ON", {"RELAY-AON-255,1,1"}, Logged::No},
                    CommandCase{"AllOff", Known::On, kAllSet, "OFF", {"RELAY-AOF-255,1,1"}, Logged::No},
                    CommandCase{"AllToggleIsNoCommand", Known::On, kAllSet, "TOGGLE", {}, Logged::Yes, "ON or OFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Payloads must match exactly, so case, trailing blanks and line ends all make them bad. Control
// bytes appear in the log as \xNN, and the 257- and 100000-byte payloads are reported by their
// length.
INSTANTIATE_TEST_SUITE_P(
    BadPayloads, CommandTest,
    testing::Values(
        CommandCase{"LowerCase", Known::Off, kSet5, "on", {}, Logged::Yes, "'on'"},
        CommandCase{"TrailingBlank", Known::Off, kSet5, "ON ", {}, Logged::Yes, "expected ON, OFF or TOGGLE"},
        CommandCase{"TrailingLineEnd", Known::Off, kSet5, "TOGGLE\n", {}, Logged::Yes, "TOGGLE\\x0A"},
        CommandCase{"Empty", Known::Off, kSet5, "", {}, Logged::Yes, "''"},
        CommandCase{"Json", Known::Off, kSet5, R"({"state":"ON"})", {}, Logged::Yes, "state"},
        CommandCase{"NulInside", Known::Off, kSet5, std::string("ON\0", 3), {}, Logged::Yes, "ON\\x00"},
        CommandCase{"JustOverTheLimit", Known::Off, kSet5, "ON" + std::string(255, ' '), {}, Logged::Yes, "257 bytes"},
        CommandCase{"HugePayload", Known::Off, kSet5, std::string(100000, 'R'), {}, Logged::Yes, "100000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relay number must be 1 to 32, written plainly with no leading zero or sign. The topic needs
// exactly the expected levels ending in set, must sit under the whole base level, and must spell
// all in lowercase.
INSTANTIATE_TEST_SUITE_P(
    UnknownTopics, CommandTest,
    testing::Values(
        CommandCase{"RelayZero", Known::Off, "house/panel/relay/0/set", "TOGGLE", {}, Logged::Yes, "unknown topic"},
        CommandCase{"Relay33", Known::Off, "house/panel/relay/33/set", "TOGGLE", {}, Logged::Yes, "relay/33/set"},
        CommandCase{"LeadingZero", Known::Off, "house/panel/relay/05/set", "TOGGLE", {}, Logged::Yes, "unknown topic"},
        CommandCase{"Signed", Known::Off, "house/panel/relay/+5/set", "TOGGLE", {}, Logged::Yes, "unknown topic"},
        CommandCase{"EmptyLevel", Known::Off, "house/panel/relay//set", "TOGGLE", {}, Logged::Yes, "unknown topic"},
        CommandCase{"DeeperLevel", Known::Off, "house/panel/relay/5/x/set", "TOGGLE", {}, Logged::Yes, "unknown topic"},
        CommandCase{"StateTopic", Known::Off, "house/panel/relay/5/state", "ON", {}, Logged::Yes, "unknown topic"},
        CommandCase{"OtherBase", Known::Off, "house/relay/5/set", "ON", {}, Logged::Yes, "unknown topic"},
        CommandCase{"BasePrefixOnly", Known::Off, "house/panelx/relay/5/set", "ON", {}, Logged::Yes, "unknown topic"},
        CommandCase{"AllCaps", Known::Off, "house/panel/relay/ALL/set", "ON", {}, Logged::Yes, "unknown topic"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeCommandTest, NothingIsSentWhileTheRelayConnectionIsDown)
{
    Bridge bridge(test::TestConfig());
    auto at = kStart;
    for (const char* payload : {"TOGGLE", "ON"}) {
        at += 2s;  // past the log's rate limit
        const BridgeActions actions = bridge.OnMessage(kSet5, payload, at);
        EXPECT_THAT(SentBytes(actions), IsEmpty()) << payload;
        EXPECT_THAT(LogTexts(actions), ElementsAre(HasSubstr("relay connection is down"))) << payload;
    }
    // Up and then down again: a link that has dropped after being up also sends nothing.
    bridge.OnLinkChanged(Link::Relay, true, kStart + 6s);
    bridge.OnLinkChanged(Link::Relay, false, kStart + 7s);
    EXPECT_THAT(SentBytes(bridge.OnMessage(kAllSet, "ON", kStart + 8s)), IsEmpty());
}

TEST(BridgeCommandTest, RetainedCommandsAreNeverCarriedOut)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    // The state reply makes the relay states known, so the live ON at the end is not held back
    // waiting for a query.
    bridge.OnRelayReply("RELAY-STATE-255,0,0,0,0,OK", kStart);
    auto at = kStart;
    for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
             {kSet5, "TOGGLE"}, {kSet5, "ON"}, {kAllSet, "ON"}, {kAllSet, "OFF"}}) {
        at += 2s;  // past the log's rate limit
        // Delivery::Retained marks a message the broker replays from storage; each such message is
        // logged with its topic and sends nothing.
        const BridgeActions actions = bridge.OnMessage(topic, payload, at, Delivery::Retained);
        EXPECT_THAT(SentBytes(actions), IsEmpty()) << topic << " " << payload;
        EXPECT_THAT(LogTexts(actions), ElementsAre(AllOf(HasSubstr("retained"), HasSubstr(topic)))) << payload;
    }
    // The same command sent live is carried out.
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "ON", at, Delivery::Live)), ElementsAre("RELAY-KEY-255,5,1"));
}

TEST(BridgeCommandTest, ALogFloodIsCutToOneLineASecondWithACount)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    std::vector<std::string> logs;
    // Ticks between the messages do not release the held-back count before the second is over.
    for (int k = 0; k < 1000; ++k) {
        const auto at = kStart + k * 1ms;  // 1000 garbage messages within one second
        for (const std::string& line : LogTexts(bridge.OnMessage(kSet5, "garbage", at)))
            logs.push_back(line);
        for (const std::string& line : LogTexts(bridge.OnTick(at)))
            logs.push_back(line);
    }
    ASSERT_EQ(logs.size(), 1u);
    // The tick one second after the first line reports how many lines were held back.
    const std::vector<std::string> summary = LogTexts(bridge.OnTick(kStart + 1s));
    EXPECT_THAT(summary, ElementsAre(HasSubstr("999 more bad command payloads")));
    // Another kind has its own allowance.
    EXPECT_THAT(LogTexts(bridge.OnMessage("house/panel/x", "ON", kStart + 1s)),
                ElementsAre(HasSubstr("unknown topic")));
    // And once the flood is over, nothing more comes.
    EXPECT_THAT(LogTexts(bridge.OnTick(kStart + 5s)), IsEmpty());
    // Five seconds on, the allowance is restored, so a new bad payload is logged in full.
    EXPECT_THAT(LogTexts(bridge.OnMessage(kSet5, "garbage", kStart + 6s)), ElementsAre(HasSubstr("'garbage'")));
}

TEST(BridgeCommandTest, SuppressedCountRidesOnTheNextLineWhenNoTickCameBetween)
{
    Bridge bridge(test::TestConfig());
    // "x" is an unknown topic; the second and third messages fall within the rate limit and are
    // held back.
    bridge.OnMessage("x", "1", kStart);
    bridge.OnMessage("x", "2", kStart + 10ms);
    bridge.OnMessage("x", "3", kStart + 20ms);
    // With no tick in between, the count of held-back lines is added to the next logged line.
    EXPECT_THAT(LogTexts(bridge.OnMessage("x", "4", kStart + 2s)), ElementsAre(HasSubstr("2 more like this")));
}

TEST(BridgeCommandTest, LogLinesShowBytesSafelyAndShort)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    // An escape sequence and a line end, followed by 200 letters: 205 bytes in all.
    const std::string payload = std::string("\x1b[2J\n", 5) + std::string(200, 'A');
    const std::vector<std::string> logs = LogTexts(bridge.OnMessage(kSet5, payload, kStart));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0], HasSubstr("\\x1B[2J\\x0A"));
    // The payload is shortened in the log, which keeps the line under 200 characters.
    EXPECT_LT(logs[0].size(), 200u);
    // Every logged character is printable ASCII, so control bytes appear only as their escapes.
    for (const char c : logs[0])
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
}

TEST(BridgeCommandTest, SubscribesToCommandsAndTheHubsBirthOnly)
{
    Bridge bridge(test::TestConfig());
    // relay/+/set covers relay/all/set: a second subscription would deliver
    // every all-relays command twice.
    EXPECT_THAT(bridge.Subscriptions(), ElementsAre("house/panel/relay/+/set", "ha/status"));

    GatewayConfig noDiscovery = test::TestConfig();
    noDiscovery.mqtt.discoveryPrefix.clear();
    // Clearing the discovery prefix removes the ha/status subscription and leaves only the command
    // topic.
    EXPECT_THAT(Bridge(noDiscovery).Subscriptions(), ElementsAre("house/panel/relay/+/set"));
}

}  // namespace
}  // namespace homepanel
