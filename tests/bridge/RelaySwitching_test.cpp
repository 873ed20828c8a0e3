// ON, OFF, TOGGLE and ALL ON / ALL OFF carried out over toggles, driven
// through the bridge as MQTT commands and controller replies: what is sent,
// what waits for an answer, and what is refused. The relay-switching
// simulation and timing tests drive the same rules against model controllers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "bridge/Bridge.h"
#include "bridge/RelaySwitching.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using test::kStart;
using test::LogTexts;
using test::SentBytes;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kSet5 = "house/panel/relay/5/set";
const std::string kAllSet = "house/panel/relay/all/set";

TEST(RelaySwitchingTest, NoSecondToggleWhileOneIsUnanswered)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    bridge.OnRelayReply("RELAY-KEY-255,5,0,OK", kStart);
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "ON", kStart)), ElementsAre("RELAY-KEY-255,5,1"));
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "ON", kStart + 100ms)), IsEmpty());
    // OFF while the toggle for ON is unanswered waits for its answer...
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "OFF", kStart + 200ms)), IsEmpty());
    // ...and the answer, ON, calls for the toggle that OFF needs.
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-KEY-255,5,1,OK", kStart + 400ms)),
                ElementsAre("RELAY-KEY-255,5,1"));
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-KEY-255,5,0,OK", kStart + 600ms)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "OFF", kStart + 700ms)), IsEmpty());
}

TEST(RelaySwitchingTest, AnUnansweredToggleLeadsToAQueryNeverToASecondToggle)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    bridge.OnRelayReply("RELAY-STATE-255,0,0,0,0,OK", kStart);  // answers the query on establishment
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "ON", kStart)), ElementsAre("RELAY-KEY-255,5,1"));
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + RelaySwitching::kToggleAnswerWait - 1ms)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "ON", kStart + RelaySwitching::kToggleAnswerWait)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + RelaySwitching::kToggleAnswerWait)), ElementsAre("RELAY-STATE-255"));
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + RelaySwitching::kToggleAnswerWait + 500ms)), IsEmpty());
    // The report says the toggle was lost: ON is still wanted, so one toggle.
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-STATE-255,0,0,0,0,OK", kStart + 3s)),
                ElementsAre("RELAY-KEY-255,5,1"));
    // Lost with the connection, too: after it, nothing is switched on its own.
    bridge.OnLinkChanged(Link::Relay, false, kStart + 4s);
    bridge.OnLinkChanged(Link::Relay, true, kStart + 5s);
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-STATE-255,0,0,0,0,OK", kStart + 5s)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnTick(kStart + 30s)), testing::Not(Contains("RELAY-KEY-255,5,1")));
}

// Nothing is passed on faster than the controller answers: a TOGGLE waits
// for nothing and is refused while the relay's last command is unanswered;
// ALL ON / ALL OFF set a state, so only the newest waits for the last one's answer.
TEST(RelaySwitchingTest, CommandsAreNeverPassedOnFasterThanTheControllerAnswers)
{
    Bridge bridge(test::TestConfig());
    bridge.OnLinkChanged(Link::Relay, true, kStart);
    bridge.OnRelayReply("RELAY-STATE-255,0,0,0,0,OK", kStart);
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "TOGGLE", kStart)), ElementsAre("RELAY-KEY-255,5,1"));
    std::vector<std::string> refusals;
    for (int k = 1; k <= 1000; ++k) {
        const BridgeActions actions = bridge.OnMessage(kSet5, "TOGGLE", kStart + k * 1ms);
        EXPECT_THAT(SentBytes(actions), IsEmpty());
        for (const std::string& line : LogTexts(actions))
            refusals.push_back(line);
    }
    EXPECT_THAT(refusals, ElementsAre(HasSubstr("relay 5: TOGGLE not sent")));  // one line a second
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-KEY-255,5,1,OK", kStart + 2s)), IsEmpty());
    EXPECT_THAT(SentBytes(bridge.OnMessage(kSet5, "TOGGLE", kStart + 2s)), ElementsAre("RELAY-KEY-255,5,1"));

    EXPECT_THAT(SentBytes(bridge.OnMessage(kAllSet, "ON", kStart + 3s)), ElementsAre("RELAY-AON-255,1,1"));
    for (const char* payload : {"OFF", "ON", "OFF"})
        EXPECT_THAT(SentBytes(bridge.OnMessage(kAllSet, payload, kStart + 3s)), IsEmpty()) << payload;
    // Answered: the newest that waited goes out, once.
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-AON-255,1,1,OK", kStart + 4s)), ElementsAre("RELAY-AOF-255,1,1"));
    EXPECT_THAT(SentBytes(bridge.OnRelayReply("RELAY-AOF-255,1,1,OK", kStart + 5s)), IsEmpty());
}

}  // namespace
}  // namespace homepanel
