#include "bridge/MqttSessionPolicy.h"

#include <algorithm>
#include <utility>

namespace homepanel {
namespace {

std::string Seconds(std::chrono::milliseconds duration)
{
    return std::to_string(duration.count() / 1000) + " s";
}

std::string Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

void Say(SessionDecision& decision, std::string text)
{
    decision.lines.push_back(SessionLine{false, std::move(text)});
}

void SayVerbose(SessionDecision& decision, std::string text)
{
    decision.lines.push_back(SessionLine{true, std::move(text)});
}

}  // namespace

std::string_view MqttProtocolName(MqttProtocol protocol)
{
    return protocol == MqttProtocol::V5 ? "MQTT 5" : "MQTT 3.1.1";
}

MqttSessionPolicy::MqttSessionPolicy(std::string endpoint, std::string clientId)
    : m_endpoint(std::move(endpoint)), m_clientId(std::move(clientId))
{}

bool MqttSessionPolicy::IsAttemptingOrConnected() const
{
    return m_phase == Phase::Connecting || m_phase == Phase::AwaitingConnack || m_phase == Phase::Connected;
}

SessionDecision MqttSessionPolicy::Attempt(Clock::time_point now)
{
    SessionDecision decision;
    if (m_phase == Phase::Stopped)
        return decision;
    m_phase = Phase::Connecting;
    m_attemptedAt = now;
    SayVerbose(decision, "MQTT: connecting to " + m_endpoint + " (" + std::string(MqttProtocolName(m_protocol)) + ")");
    return decision;
}

void MqttSessionPolicy::ConnectSent()
{
    if (m_phase == Phase::Connecting)
        m_phase = Phase::AwaitingConnack;
}

SessionDecision MqttSessionPolicy::Accepted(Clock::time_point now)
{
    SessionDecision decision;
    if (m_phase != Phase::Connecting && m_phase != Phase::AwaitingConnack)
        return decision;
    m_phase = Phase::Connected;
    m_acceptedAt = now;
    m_lasted = false;
    m_failedAttempts = 0;
    if (m_knowledge == ProtocolKnowledge::OnTrial)
        Say(decision, "MQTT: " + m_endpoint + " accepts MQTT 5 after all; using MQTT 5 from now on");
    // 3.1.1 after a single silent close may be an MQTT 5 broker that was
    // restarting under our first attempt: on trial until the next attempt.
    const bool onTrial = m_knowledge == ProtocolKnowledge::Unsettled && m_protocol == MqttProtocol::V311;
    m_knowledge = onTrial ? ProtocolKnowledge::OnTrial : ProtocolKnowledge::Settled;
    decision.connected = true;
    Say(decision, "MQTT: connected to " + m_endpoint + " (" + std::string(MqttProtocolName(m_protocol)) + ")");
    return decision;
}

SessionDecision MqttSessionPolicy::Refused(Clock::time_point, int refusal, std::string_view text)
{
    if (m_phase != Phase::Connecting && m_phase != Phase::AwaitingConnack)
        return {};
    // A 3.1.1-only broker answers a protocol 5 CONNECT with "unacceptable
    // protocol version", in either protocol's numbering.
    const bool versionRefused =
        refusal == mqtt_code::kUnsupportedProtocolVersion || refusal == mqtt_code::kV311UnacceptableProtocolVersion;
    if (m_protocol == MqttProtocol::V5 && versionRefused) {
        SessionDecision decision;
        m_protocol = MqttProtocol::V311;
        m_knowledge = ProtocolKnowledge::Settled;
        m_fallbackReported = true;
        Say(decision, "MQTT: " + m_endpoint + " does not speak MQTT 5; using MQTT 3.1.1 from now on");
        // Not a failure of the broker: the next attempt goes at once.
        ScheduleRetry(decision, Clock::duration::zero());
        return decision;
    }
    return AttemptFailed("the broker refused the connection: " + std::string(text));
}

SessionDecision MqttSessionPolicy::Closed(Clock::time_point now, std::string_view why, int brokerReason)
{
    switch (m_phase) {
    case Phase::Connecting: return AttemptFailed(std::string(why));
    case Phase::AwaitingConnack: {
        SessionDecision decision;
        if (TreatSilentClose(decision))
            return decision;
        return AttemptFailed(std::string(why) + " after the " + std::string(MqttProtocolName(m_protocol)) + " CONNECT");
    }
    case Phase::Connected:
        return SessionLost(now, "MQTT: connection to " + m_endpoint + " lost (" + std::string(why) + ")", brokerReason);
    default: return {};
    }
}

SessionDecision MqttSessionPolicy::Tick(Clock::time_point now, std::optional<Clock::time_point> oldestUnacknowledged)
{
    SessionDecision decision;
    if ((m_phase == Phase::Connecting || m_phase == Phase::AwaitingConnack) &&
        now - m_attemptedAt >= kConnackDeadline) {
        if (m_phase == Phase::Connecting)
            return AttemptFailed("no connection within " + Seconds(kConnackDeadline));
        if (TreatSilentClose(decision))
            return decision;
        return AttemptFailed("no answer to the " + std::string(MqttProtocolName(m_protocol)) + " CONNECT within " +
                             Seconds(kConnackDeadline));
    }
    if (m_phase != Phase::Connected)
        return decision;
    NoteLasted(decision, now);
    if (oldestUnacknowledged && now - *oldestUnacknowledged >= kAcknowledgementBound) {
        SessionDecision lost = SessionLost(
            now,
            "MQTT: ending the session with " + m_endpoint + ": a message has waited " + Seconds(kAcknowledgementBound) +
                " for the broker's acknowledgement; connecting again to publish every state anew",
            0);
        // Said once per gateway run in plain words; again only with --verbose.
        lost.lines.front().verbose = std::exchange(m_acknowledgementBoundReported, true);
        decision.lines.insert(decision.lines.end(), lost.lines.begin(), lost.lines.end());
        decision.retryIn = lost.retryIn;
        decision.lost = true;
    }
    return decision;
}

SessionDecision MqttSessionPolicy::AttemptFailed(std::string why)
{
    SessionDecision decision;
    ++m_failedAttempts;
    const std::string line = "MQTT: cannot connect to " + m_endpoint + " (" + why + ")";
    // The first failure of a series is worth a line; the rest only when asked.
    if (m_failedAttempts == 1)
        Say(decision, line);
    else
        SayVerbose(decision, line);
    ScheduleBackedOffRetry(decision);
    return decision;
}

SessionDecision MqttSessionPolicy::SessionLost(Clock::time_point now, std::string line, int brokerReason)
{
    SessionDecision decision;
    Say(decision, std::move(line));
    NoteLasted(decision, now);
    JudgeSessionEnd(decision, now, brokerReason);
    if (m_knowledge == ProtocolKnowledge::OnTrial) {
        m_protocol = MqttProtocol::V5;
        SayVerbose(decision, "MQTT: offering MQTT 5 to " + m_endpoint +
                                 " once more (it closed one MQTT 5 CONNECT "
                                 "without an answer, which a restarting broker does too)");
    }
    decision.lost = true;
    ScheduleBackedOffRetry(decision);
    return decision;
}

bool MqttSessionPolicy::TreatSilentClose(SessionDecision& decision)
{
    if (m_protocol == MqttProtocol::V5 && m_knowledge == ProtocolKnowledge::Unsettled) {
        m_protocol = MqttProtocol::V311;
        const std::string line = "MQTT: " + m_endpoint +
                                 " closed the connection after an MQTT 5 CONNECT without answering; trying MQTT 3.1.1";
        if (std::exchange(m_fallbackReported, true))
            SayVerbose(decision, line);
        else
            Say(decision, line);
        ScheduleRetry(decision, Clock::duration::zero());
        return true;
    }
    if (m_protocol == MqttProtocol::V5 && m_knowledge == ProtocolKnowledge::OnTrial) {
        m_protocol = MqttProtocol::V311;
        m_knowledge = ProtocolKnowledge::Settled;
        SayVerbose(decision, "MQTT: " + m_endpoint +
                                 " closed an MQTT 5 CONNECT without answering again; using MQTT 3.1.1 from now on");
        ScheduleRetry(decision, Clock::duration::zero());
        return true;
    }
    if (m_protocol == MqttProtocol::V311 && m_knowledge == ProtocolKnowledge::Unsettled) {
        // Both protocols closed: the closes are not about the protocol.
        m_protocol = MqttProtocol::V5;
        SayVerbose(decision, "MQTT: " + m_endpoint + " closed an MQTT 3.1.1 CONNECT too; offering MQTT 5 again");
    }
    return false;
}

void MqttSessionPolicy::NoteLasted(SessionDecision& decision, Clock::time_point now)
{
    if (m_lasted || now - m_acceptedAt < kStableSession)
        return;
    m_lasted = true;
    if (m_retryDelay != kFirstRetryDelay)
        SayVerbose(decision, "MQTT: the session has lasted " + Seconds(kStableSession) + "; retries start from " +
                                 Milliseconds(kFirstRetryDelay) + " again");
    m_retryDelay = kFirstRetryDelay;
    m_shortSessionsInARow = 0;
    m_duplicateClientIdReported = false;
}

void MqttSessionPolicy::JudgeSessionEnd(SessionDecision& decision, Clock::time_point now, int brokerReason)
{
    if (brokerReason == mqtt_code::kSessionTakenOver)
        ReportDuplicateClientId(decision, true, "the broker ended our session: session taken over");
    // A broker that gives its reason has said what happened. Without one
    // (MQTT 3.1.1, and mosquitto 2.0.11 even under MQTT 5 closes a session
    // taken over without a DISCONNECT) the closed socket is all we see.
    if (brokerReason != 0 || now - m_acceptedAt >= kShortSession) {
        m_shortSessionsInARow = 0;
        return;
    }
    if (++m_shortSessionsInARow >= 2)
        ReportDuplicateClientId(decision, false,
                                "the broker closed " + std::to_string(m_shortSessionsInARow) +
                                    " sessions in a row within " + Seconds(kShortSession) + " of accepting them");
}

void MqttSessionPolicy::ReportDuplicateClientId(SessionDecision& decision, bool certain, std::string_view evidence)
{
    if (std::exchange(m_duplicateClientIdReported, true))
        return;
    Say(decision, "MQTT: another client " + std::string(certain ? "is" : "may be") + " using ClientId=" + m_clientId +
                      " at " + m_endpoint + " (" + std::string(evidence) +
                      "); give each gateway its own ClientId in [MQTT_Config]. Retries back off up to " +
                      Seconds(kLongestRetryDelay) + " meanwhile");
}

void MqttSessionPolicy::ScheduleRetry(SessionDecision& decision, Clock::duration delay)
{
    m_phase = Phase::WaitingToRetry;
    decision.retryIn = delay;
}

void MqttSessionPolicy::ScheduleBackedOffRetry(SessionDecision& decision)
{
    SayVerbose(decision, "MQTT: next attempt in " + Milliseconds(m_retryDelay));
    ScheduleRetry(decision, m_retryDelay);
    m_retryDelay = std::min<Clock::duration>(m_retryDelay * 2, kLongestRetryDelay);
}

}  // namespace homepanel
