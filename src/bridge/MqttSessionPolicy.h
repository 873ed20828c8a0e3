#pragma once
// The rules of the gateway's MQTT session, apart from the library that moves
// its bytes: when to try again, which protocol to speak, what a session that
// ends soon after being accepted means, and when a broker that stopped
// acknowledging our messages has to be left. The shell reports what happened
// (an attempt, its CONNECT leaving, the broker's CONNACK, a closed
// connection, the clock) and carries out the decision it gets back.
//
// Retries: a failed attempt or a lost session is retried after 1 s, doubling
// up to 30 s. The delay starts from 1 s again only once a session has lasted
// kStableSession: a session the broker ends soon after accepting it (another
// client with our ClientId takes it over, say) counts as a failed attempt, so
// two such clients do not kick each other off once a second.
//
// Protocol: MQTT 5 first, for the broker's reason codes. A broker that
// refuses protocol 5 in its CONNACK gets MQTT 3.1.1 from then on. A broker
// that closes the connection after our MQTT 5 CONNECT without any CONNACK
// (RabbitMQ 3.10's MQTT plugin, proxies that cannot read MQTT 5), or leaves
// it unanswered for kConnackDeadline, is tried in MQTT 3.1.1 at once. A protocol a broker has accepted sticks, with one
// exception: a single silent close may also be an MQTT 5 broker restarting
// under our first attempt, so a 3.1.1 session reached that way is on trial:
// when it ends, the next attempt offers MQTT 5 once more. Accepted, MQTT 5
// sticks; closed silently a second time, MQTT 3.1.1 sticks. A silent close of
// a 3.1.1 CONNECT too says the closes are not about the protocol: back to
// MQTT 5 on the next attempt.
//
// Acknowledgements: a QoS 1 message the broker has not acknowledged within
// kAcknowledgementBound ends the session; the next one publishes everything
// again.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace homepanel {

enum class MqttProtocol { V5, V311 };
std::string_view MqttProtocolName(MqttProtocol protocol);  // "MQTT 5", "MQTT 3.1.1"

// MQTT's own numbers, as the broker sends them.
namespace mqtt_code {
inline constexpr int kV311UnacceptableProtocolVersion = 1;  // 3.1.1 CONNACK return code
inline constexpr int kUnsupportedProtocolVersion = 132;     // MQTT 5 reason code
inline constexpr int kSessionTakenOver = 142;               // MQTT 5 reason code
}  // namespace mqtt_code

inline constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{30000};
// A session that lasts this long resets the retry delay to kFirstRetryDelay;
// one ended sooner counts as a failed attempt. Only seconds: a broker that is
// restarted, or a network that drops now and then, must not leave the gateway
// waiting 30 s after each; a client taking our ClientId over ends sessions
// at once.
inline constexpr std::chrono::milliseconds kStableSession{5000};
// When the broker gives no reason (MQTT 3.1.1; mosquitto 2.0.11 even under
// MQTT 5 closes a session taken over without one), two sessions in a row that
// end within this time of being accepted are the sign of a duplicate ClientId.
inline constexpr std::chrono::milliseconds kShortSession = kStableSession;
// A broker that accepts TCP but never answers CONNECT is given up on.
inline constexpr std::chrono::milliseconds kConnackDeadline{10000};
// A QoS 1 message unacknowledged this long ends the session. mosquitto,
// aedes and RabbitMQ acknowledge a message as soon as they have read it: the
// slowest acknowledgement the gateway saw through a storm of 500 Home
// Assistant announcements was 9-58 ms (scripts/interop), and none of them
// sends a lost acknowledgement again within a session (MQTT resends only on
// a new connection), so one this late will not come. 20 s is some 300 times
// the slowest seen, room for a remote broker behind a slow, busy link; and
// shorter than our 30 s keep-alive, the time libmosquitto gives a broker to
// answer a ping, so a broker that answers pings but no longer acknowledges
// is left no later than a dead one, and a state waits at most about 20 s.
inline constexpr std::chrono::milliseconds kAcknowledgementBound{20000};

struct SessionLine {
    bool verbose = false;  // only with --verbose
    std::string text;
};

struct SessionDecision {
    using Clock = std::chrono::steady_clock;
    std::vector<SessionLine> lines;
    // The attempt or session is over (the shell closes the connection if the
    // broker has not): the next attempt after this delay.
    std::optional<Clock::duration> retryIn;
    // The session is up: subscribe and publish.
    bool connected = false;
    // An established session ended: what waited for it is dropped.
    bool lost = false;
};

class MqttSessionPolicy {
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase {
        Idle,             // before the first attempt
        Connecting,       // the CONNECT has not left yet (TCP, TLS)
        AwaitingConnack,  // the CONNECT has left
        Connected,
        WaitingToRetry,
        Stopped,
    };

    // endpoint "host:port" and clientId, for the log lines.
    MqttSessionPolicy(std::string endpoint, std::string clientId);

    Phase CurrentPhase() const { return m_phase; }
    // The protocol of the current attempt, or of the next one.
    MqttProtocol Protocol() const { return m_protocol; }
    bool IsConnected() const { return m_phase == Phase::Connected; }
    // An attempt or session is under way (a socket the shell watches).
    bool IsAttemptingOrConnected() const;

    // The shell starts an attempt with Protocol().
    SessionDecision Attempt(Clock::time_point now);
    // The CONNECT has left the socket.
    void ConnectSent();
    SessionDecision Accepted(Clock::time_point now);
    // refusal: the CONNACK's code in the attempt's protocol; text: its words.
    SessionDecision Refused(Clock::time_point now, int refusal, std::string_view text);
    // The connection ended (or could not begin) without our asking. why: in
    // words; brokerReason: the MQTT 5 reason of the broker's DISCONNECT, 0 for none.
    SessionDecision Closed(Clock::time_point now, std::string_view why, int brokerReason = 0);
    // Once a second while a socket is watched. oldestUnacknowledged: when the
    // oldest QoS 1 message still unacknowledged was handed over, if any.
    SessionDecision Tick(Clock::time_point now, std::optional<Clock::time_point> oldestUnacknowledged);
    // No more attempts.
    void Stop() { m_phase = Phase::Stopped; }

private:
    enum class ProtocolKnowledge {
        Unsettled,  // nothing accepted yet
        OnTrial,    // 3.1.1 accepted after a single silent close of MQTT 5
        Settled,    // what a broker accepted (or MQTT 5 refused in words)
    };

    SessionDecision AttemptFailed(std::string why);
    SessionDecision SessionLost(Clock::time_point now, std::string line, int brokerReason);
    // A CONNECT closed or left unanswered without a CONNACK; true when that
    // decides the protocol of the next attempt, which then goes at once.
    bool TreatSilentClose(SessionDecision& decision);
    void NoteLasted(SessionDecision& decision, Clock::time_point now);
    void JudgeSessionEnd(SessionDecision& decision, Clock::time_point now, int brokerReason);
    void ReportDuplicateClientId(SessionDecision& decision, bool certain, std::string_view evidence);
    void ScheduleRetry(SessionDecision& decision, Clock::duration delay);
    void ScheduleBackedOffRetry(SessionDecision& decision);

    std::string m_endpoint;
    std::string m_clientId;
    Phase m_phase = Phase::Idle;
    MqttProtocol m_protocol = MqttProtocol::V5;
    ProtocolKnowledge m_knowledge = ProtocolKnowledge::Unsettled;
    bool m_fallbackReported = false;
    Clock::time_point m_attemptedAt{};
    Clock::time_point m_acceptedAt{};
    Clock::duration m_retryDelay = kFirstRetryDelay;
    int m_failedAttempts = 0;
    int m_shortSessionsInARow = 0;
    bool m_lasted = false;  // the current session has lasted kStableSession
    bool m_duplicateClientIdReported = false;
    bool m_acknowledgementBoundReported = false;
};

}  // namespace homepanel
