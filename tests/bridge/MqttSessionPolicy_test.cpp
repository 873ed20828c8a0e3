// The MQTT session's rules on a clock of our own: which protocol each attempt
// speaks, how long the gateway waits between attempts, and what it says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/MqttSessionPolicy.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using Clock = MqttSessionPolicy::Clock;
using testing::HasSubstr;

constexpr int kNotAuthorized = 135;

// Plays attempts against the policy, one letter per attempt:
//   R  TCP refused (nothing sent)          S  closed after the CONNECT, no CONNACK
//   T  CONNECT sent, no CONNACK in time    V  CONNACK: protocol version refused
//   N  CONNACK: not authorized             a  accepted, closed at once
//   A  accepted, lasted a minute, then lost
// and records each attempt's protocol, each retry delay and every line.
class SessionPlayer {
public:
    MqttSessionPolicy policy{"broker:1883", "gw-1"};
    Clock::time_point now{};
    std::string protocols;     // "5" or "3" per attempt
    std::vector<long> delays;  // ms, after each attempt or session
    std::vector<SessionLine> lines;

    void Play(std::string_view outcomes)
    {
        for (const char outcome : outcomes) {
            Take(policy.Attempt(now));
            protocols += policy.Protocol() == MqttProtocol::V5 ? "5" : "3";
            switch (outcome) {
            case 'R': Take(policy.Closed(now, "Connection refused")); break;
            case 'S':
                policy.ConnectSent();
                Close();
                break;
            case 'T':
                policy.ConnectSent();
                for (int second = 1; second <= 10; ++second)
                    Take(policy.Tick(now + std::chrono::seconds(second), {}));
                now += 10s;
                break;
            case 'V':
                policy.ConnectSent();
                Take(policy.Refused(now, policy.Protocol() == MqttProtocol::V5 ? 132 : 1,
                                    "Unsupported protocol version"));
                break;
            case 'N':
                policy.ConnectSent();
                Take(policy.Refused(now, kNotAuthorized, "Not authorized"));
                break;
            case 'a':
                Accept();
                Close();
                break;
            case 'A':
                Accept();
                Live(60s);
                Close();
                break;
            default: FAIL() << "no such outcome " << outcome;
            }
            ASSERT_EQ(policy.CurrentPhase(), MqttSessionPolicy::Phase::WaitingToRetry) << outcome;
            now += std::chrono::milliseconds(delays.back());
        }
    }

    void Accept()
    {
        policy.ConnectSent();
        const SessionDecision decision = policy.Accepted(now);
        EXPECT_TRUE(decision.connected);
        Take(decision);
    }

    // Ticks once a second, nothing unacknowledged.
    void Live(Clock::duration duration)
    {
        for (const auto end = now + duration; now < end;) {
            now += 1s;
            Take(policy.Tick(now, {}));
        }
    }

    void Close(int brokerReason = 0) { Take(policy.Closed(now, "the connection was closed", brokerReason)); }

    void Take(const SessionDecision& decision)
    {
        lines.insert(lines.end(), decision.lines.begin(), decision.lines.end());
        if (decision.retryIn)
            delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*decision.retryIn).count());
    }

    int PlainLinesWith(std::string_view text) const
    {
        int count = 0;
        for (const SessionLine& line : lines)
            count += !line.verbose && line.text.find(text) != std::string::npos;
        return count;
    }

    std::string PlainLines() const
    {
        std::string all;
        for (const SessionLine& line : lines)
            if (!line.verbose)
                all += line.text + "\n";
        return all;
    }
};

struct ProtocolCase {
    const char* name;
    const char* outcomes;
    const char* protocols;
};

// A broker that closes the connection on an MQTT 5 CONNECT (RabbitMQ 3.10)
// is tried in 3.1.1 at the next attempt; a protocol a broker accepted sticks;
// a single silent close followed by an accepted 3.1.1 session may have been
// an MQTT 5 broker restarting, so MQTT 5 is offered once more after it.
TEST(MqttSessionPolicyTest, ChoosesTheProtocolOfEachAttempt)
{
    const ProtocolCase cases[] = {
        {"MQTT 5 broker", "AAA", "555"},
        {"3.1.1-only broker refusing in its CONNACK", "VAAA", "5333"},
        {"silent close of MQTT 5, then 3.1.1 accepted", "SA", "53"},
        {"MQTT 5 broker restarting under the first attempt", "SAAA", "5355"},
        {"closes MQTT 5 silently twice: 3.1.1 sticks", "SASAAA", "535333"},
        {"trial 5 refused in words: 3.1.1 sticks", "SAVAA", "53533"},
        {"no CONNACK in time is a silent refusal too", "TA", "53"},
        {"MQTT 5 once accepted sticks through silent closes", "ASSSA", "55555"},
        {"both protocols closed silently: the closes are not about the protocol", "SSSS", "5353"},
        {"broker down before the 3.1.1 attempt: 3.1.1 is still to be tried", "SRRA", "5333"},
        {"refused for another reason: no change", "NNA", "555"},
        {"3.1.1 refused in words after the fallback", "SVA", "533"},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPlayer player;
        player.Play(c.outcomes);
        EXPECT_EQ(player.protocols, c.protocols);
    }
}

struct DelayCase {
    const char* name;
    const char* outcomes;
    std::vector<long> delays;
};

TEST(MqttSessionPolicyTest, BacksOffUntilASessionLasts)
{
    const DelayCase cases[] = {
        {"broker down", "RRRRRRRR", {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}},
        {"sessions ended at once count as failed attempts", "RaaR", {1000, 2000, 4000, 8000}},
        {"a session that lasted starts again from 1 s", "RRARR", {1000, 2000, 1000, 2000, 4000}},
        {"a protocol fallback goes at once", "SAR", {0, 1000, 2000}},
        {"a refusal in words goes at once too", "VR", {0, 1000}},
        {"silent closes in both protocols still back off", "SSSSSS", {0, 1000, 0, 2000, 0, 4000}},
        {"no answer to CONNECT", "TT", {0, 1000}},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPlayer player;
        player.Play(c.outcomes);
        EXPECT_EQ(player.delays, c.delays);
    }
}

// What the log says without --verbose: the fallback once, in plain words,
// naming the protocol; a failed series once; an attempt that failed after an
// MQTT 5 CONNECT names the protocol.
TEST(MqttSessionPolicyTest, SaysTheFallbackOnceAndNamesTheProtocol)
{
    SessionPlayer rabbit;
    rabbit.Play("SASAAA");
    EXPECT_EQ(
        rabbit.PlainLinesWith("closed the connection after an MQTT 5 CONNECT without answering; trying MQTT 3.1.1"), 1)
        << rabbit.PlainLines();
    EXPECT_EQ(rabbit.PlainLinesWith("connected to broker:1883 (MQTT 3.1.1)"), 4) << rabbit.PlainLines();
    EXPECT_EQ(rabbit.PlainLinesWith("cannot connect"), 0) << rabbit.PlainLines();

    SessionPlayer restarted;
    restarted.Play("SAA");
    EXPECT_EQ(restarted.PlainLinesWith("broker:1883 accepts MQTT 5 after all"), 1) << restarted.PlainLines();
    EXPECT_EQ(restarted.PlainLinesWith("connected to broker:1883 (MQTT 5)"), 1) << restarted.PlainLines();

    SessionPlayer settled;
    settled.Play("ASSS");
    EXPECT_EQ(
        settled.PlainLinesWith("cannot connect to broker:1883 (the connection was closed after the MQTT 5 CONNECT)"), 1)
        << settled.PlainLines();
    EXPECT_EQ(settled.PlainLinesWith("trying MQTT 3.1.1"), 0);

    SessionPlayer down;
    down.Play("RRRR");
    EXPECT_EQ(down.PlainLinesWith("cannot connect to broker:1883 (Connection refused)"), 1) << down.PlainLines();
}

// Sessions the broker ends soon after accepting them, twice in a row, are the
// sign of a second client with our ClientId; a broker that says so is
// believed at once. One line per series; a session that lasted starts anew.
TEST(MqttSessionPolicyTest, JudgesADuplicateClientId)
{
    struct Case {
        const char* name;
        const char* outcomes;
        int lines;
    };
    const Case cases[] = {
        {"one short session", "a", 0},
        {"two in a row", "aa", 1},
        {"many in a row: still one line", "aaaaa", 1},
        {"a failed attempt does not break the series", "aRa", 1},
        {"a lasting session between them", "aAa", 0},
        {"a new series after a lasting session", "aaAaa", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPlayer player;
        player.Play(c.outcomes);
        EXPECT_EQ(player.PlainLinesWith("another client may be using ClientId=gw-1 at broker:1883"), c.lines)
            << player.PlainLines();
    }

    SessionPlayer told;
    told.Play("A");
    told.Take(told.policy.Attempt(told.now));
    told.Accept();
    told.Live(60s);
    told.Close(mqtt_code::kSessionTakenOver);
    EXPECT_EQ(told.PlainLinesWith("another client is using ClientId=gw-1"), 1) << told.PlainLines();
}

// A message the broker does not acknowledge within the bound ends the
// session: the window of unacknowledged messages would otherwise stay full
// and nothing would be published again.
TEST(MqttSessionPolicyTest, EndsASessionWhoseAcknowledgementIsLate)
{
    SessionPlayer player;
    player.Take(player.policy.Attempt(player.now));
    player.Accept();
    player.Live(2min);
    const Clock::time_point handedOver = player.now;

    // Just inside the bound, and a message long acknowledged: nothing.
    SessionDecision inside = player.policy.Tick(handedOver + kAcknowledgementBound - 1ms, handedOver);
    EXPECT_FALSE(inside.retryIn);
    EXPECT_TRUE(player.policy.IsConnected());

    SessionDecision late = player.policy.Tick(handedOver + kAcknowledgementBound, handedOver);
    ASSERT_TRUE(late.retryIn);
    EXPECT_TRUE(late.lost);
    EXPECT_EQ(*late.retryIn, kFirstRetryDelay);  // the session had lasted
    player.Take(late);
    EXPECT_EQ(player.PlainLinesWith("a message has waited 20 s for the broker's acknowledgement; connecting again"), 1)
        << player.PlainLines();
    EXPECT_EQ(player.PlainLinesWith("connection to broker:1883 lost"), 0) << "one line for one reconnect";

    // The next time says so only with --verbose.
    player.now = handedOver + kAcknowledgementBound + kFirstRetryDelay;
    player.Take(player.policy.Attempt(player.now));
    player.Accept();
    player.Live(1min);
    player.Take(player.policy.Tick(player.now, player.now - kAcknowledgementBound));
    EXPECT_EQ(player.policy.CurrentPhase(), MqttSessionPolicy::Phase::WaitingToRetry);
    EXPECT_EQ(player.PlainLinesWith("for the broker's acknowledgement"), 1) << player.PlainLines();
}

TEST(MqttSessionPolicyTest, GivesUpOnAConnectionThatIsNeverSetUp)
{
    SessionPlayer player;
    player.Take(player.policy.Attempt(player.now));
    player.Take(player.policy.Tick(player.now + kConnackDeadline - 1s, {}));
    EXPECT_EQ(player.policy.CurrentPhase(), MqttSessionPolicy::Phase::Connecting);
    player.Take(player.policy.Tick(player.now + kConnackDeadline, {}));
    EXPECT_EQ(player.policy.CurrentPhase(), MqttSessionPolicy::Phase::WaitingToRetry);
    // Nothing was sent, so nothing is learnt about the protocol.
    EXPECT_EQ(player.policy.Protocol(), MqttProtocol::V5);
    EXPECT_EQ(player.PlainLinesWith("cannot connect to broker:1883 (no connection within 10 s)"), 1)
        << player.PlainLines();
}

TEST(MqttSessionPolicyTest, AfterStopNothingMoreHappens)
{
    SessionPlayer player;
    player.Take(player.policy.Attempt(player.now));
    player.Accept();
    player.policy.Stop();
    EXPECT_FALSE(player.policy.Closed(player.now, "closed").retryIn);
    EXPECT_FALSE(player.policy.Tick(player.now + 1h, player.now).retryIn);
    EXPECT_TRUE(player.policy.Attempt(player.now).lines.empty());
    EXPECT_EQ(player.policy.CurrentPhase(), MqttSessionPolicy::Phase::Stopped);
}

}  // namespace
}  // namespace homepanel
