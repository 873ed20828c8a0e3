#include "gateway/ControllerLink.h"

#include <QString>
#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "bridge/LogText.h"
#include "gateway/GatewayLog.h"
#include "link/ClientConnection.h"
#include "link/SupervisorWiring.h"
#include "sensor/SensorReceive.h"

namespace homepanel::gateway {
namespace {

// What one read of a controller connection takes at most: a controller that
// streams faster than the gateway handles is slowed down by TCP instead of
// filling memory, and every read ends soon enough for the rest of the loop.
constexpr qint64 kReceiveLimit = 64 * 1024;
// What may wait to be sent on the relay connection: far more than the bridge
// ever has unanswered (a toggle per relay, a few queries), so only a controller
// that stopped reading reaches it, and then a command is dropped, not queued.
constexpr qint64 kMaxUnsentBytes = 4 * 1024;

std::size_t IndexOf(Link link)
{
    return link == Link::Relay ? 0 : 1;
}

const char* NameOf(Link link)
{
    return link == Link::Relay ? "relay" : "sensor";
}

// A Qt slot must never let an exception out; the gateway logs it and goes on.
template <typename Handler>
void RunLoggingErrors(const Handler& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        Log(std::string("controller: ") + error.what());
    }
}

template <typename Handler>
auto LoggingErrors(Handler handler)
{
    return [handler] { RunLoggingErrors(handler); };
}

// A controller serving both connections on one port pushes its sensor frames
// on the relay connection too. The panel drops such a read event as no reply;
// fed to the cutter, it would glue onto the next reply and hide it.
bool IsWholeSensorFrame(std::string_view bytes)
{
    if (bytes.size() > kSensorReceiveBufferSize)
        return false;
    SensorReceiveBuffer buffer{};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return !std::holds_alternative<std::monostate>(DecodeSensorFrame(buffer, static_cast<std::int32_t>(bytes.size())));
}

}  // namespace

ControllerLink::ControllerLink(const StartupConfig& config, ControllerEvents& events, QObject* parent)
    : QObject(parent), m_events(events)
{
    m_relay = new ClientConnection(this);
    m_relay->SetHost(QString::fromStdString(config.relayHost));
    m_relay->SetPort(config.relayPort);
    m_relay->SetReceiveLimit(kReceiveLimit);
    m_sensor = new ClientConnection(this);
    m_sensor->SetReceiveLimit(kReceiveLimit);
    m_sensor->SetHost(QString::fromStdString(config.sensorHost));
    m_sensor->SetPort(config.sensorPort);
    m_supervisor = SuperviseConnections(
        this, m_relay, m_sensor, *this, &m_reconnect, [](const auto& handler) { RunLoggingErrors(handler); },
        [this](Link link) { NoteEstablishment(link); });
    connect(&m_reconnect, &QTimer::timeout, this, LoggingErrors([this] { m_supervisor->Tick(); }));
    connect(m_relay, &ClientConnection::readyRead, this, LoggingErrors([this] { ReadRelay(); }));
    connect(m_sensor, &ClientConnection::readyRead, this, LoggingErrors([this] { ReadSensor(); }));
}

ControllerLink::~ControllerLink() = default;

void ControllerLink::Start()
{
    m_supervisor->OpenConnections();
    m_supervisor->StartReconnecting();
}

void ControllerLink::Stop()
{
    m_reconnect.stop();
    m_supervisor->Close();
}

bool ControllerLink::IsEstablished(Link link) const
{
    return (link == Link::Relay ? m_relay : m_sensor)->IsEstablished();
}

void ControllerLink::SendToRelay(std::string_view bytes)
{
    if (m_relay->WaitingToSend() >= kMaxUnsentBytes) {
        if (!std::exchange(m_droppingUnsent, true))
            Log("controller: the relay connection takes nothing more (" + std::to_string(kMaxUnsentBytes) +
                " bytes wait to be sent); dropping commands until it does");
        LogVerbose("controller: dropped \"" + LoggableText(bytes) + "\"");
        return;
    }
    m_droppingUnsent = false;
    const long long sent = m_relay->SendText(bytes);
    LogVerbose("controller: sent \"" + LoggableText(bytes) + "\"" +
               (sent > 0 ? "" : " (relay connection down, dropped)"));
}

void ControllerLink::ReopenRelay()
{
    Log("controller relay connection: reset, to be opened again");
    m_relay->Reset();
}

void ControllerLink::NoteEstablishment(Link link)
{
    const bool established = IsEstablished(link);
    bool& known = m_established[IndexOf(link)];
    if (known == established)
        return;
    known = established;
    // A reply cut short by a lost connection must not glue onto the next one.
    if (link == Link::Relay)
        m_cutter.Reset();
    m_events.OnLinkChanged(link, established);
}

void ControllerLink::ReadRelay()
{
    const std::string bytes = m_relay->ReceiveText();
    if (IsWholeSensorFrame(bytes)) {
        LogVerbose("controller: a sensor frame on the relay connection, dropped");
        return;
    }
    const RelayReplyCutter::Result cut = m_cutter.Feed(bytes);
    if (cut.droppedBytes > 0)
        m_events.OnRelayOverflow(cut.droppedBytes);
    for (const std::string& reply : cut.replies) {
        // The controller's bytes, escaped: a line break in a reply must not
        // start a forged log line, nor an escape sequence reach the terminal.
        LogVerbose("controller: reply \"" + LoggableText(reply) + "\"");
        m_events.OnRelayReply(reply);
    }
}

void ControllerLink::ReadSensor()
{
    // One read event is one frame, exactly as the panel takes it.
    const auto [record, waiting] = ReceiveSensorFrame(*m_sensor);
    if (std::holds_alternative<std::monostate>(record)) {
        LogVerbose("controller: ignored " + std::to_string(waiting) + " sensor bytes that are no whole frame");
        return;
    }
    m_events.OnSensorRecord(record);
}

// ---------------------------------------------------------------- what the supervisor sees

void ControllerLink::SetStatusText(int panel, std::string_view utf8Text)
{
    const Link link = panel == kRelayStatusPanel ? Link::Relay : Link::Sensor;
    const std::string line = std::string("controller ") + NameOf(link) + " connection: " + std::string(utf8Text);
    // Every 3 s while the controller is away the same two texts repeat;
    // the log shows each change once, --verbose shows them all.
    std::string& last = m_lastStatus[IndexOf(link)];
    if (utf8Text == kConnectingText || utf8Text == last) {
        LogVerbose(line);
        return;
    }
    last = std::string(utf8Text);
    Log(line);
}

void ControllerLink::ShowMessage(std::string_view utf8Text)
{
    Log("controller: " + std::string(utf8Text));
}

void ControllerLink::Enable()
{
    m_reconnect.start();
}

}  // namespace homepanel::gateway
