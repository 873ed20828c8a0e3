#include "link/ConnectionSupervisor.h"

#include <exception>
#include <string>

#include "relay/RelayProtocol.h"

namespace homepanel {

namespace {

int PanelOf(Link link)
{
    return link == Link::Relay ? kRelayStatusPanel : kSensorStatusPanel;
}

}  // namespace

ConnectionSupervisor::ConnectionSupervisor(Connection& relay, Connection& sensor, StatusPanels& panels,
                                           MessageDisplay& messages, ReconnectTimer& timer)
    : m_relay(relay), m_sensor(sensor), m_panels(panels), m_messages(messages), m_timer(timer)
{}

void ConnectionSupervisor::OpenConnections()
{
    // One guard for both: a relay connection that cannot even begin to open
    // leaves the query unissued and the sensor connection for the first tick.
    try {
        if (!m_relay.IsEstablished()) {
            m_relay.Open();
            // Never established this early, so this transmits nothing; kept
            // because the start-up sequence issues it.
            m_relay.SendText(kStateQuery);
        }
        if (!m_sensor.IsEstablished())
            m_sensor.Open();
    } catch (const std::exception& error) {
        m_messages.ShowMessage(std::string(kRelayConnectFailedMessage) + error.what());
    }
}

void ConnectionSupervisor::StartReconnecting()
{
    m_timer.Enable();
}

void ConnectionSupervisor::Tick()
{
    // A relay connection that cannot begin to open ends the tick: the sensor
    // connection waits for a tick in which the relay connection could start.
    try {
        if (!m_relay.IsEstablished())
            m_relay.Open();
    } catch (const std::exception&) {
        return;
    }
    try {
        if (!m_sensor.IsEstablished())
            m_sensor.Open();
    } catch (const std::exception&) {
        // Swallowed: the next tick tries again.
    }
}

void ConnectionSupervisor::Close()
{
    if (m_relay.IsEstablished())
        m_relay.Close();
    if (m_sensor.IsEstablished())
        m_sensor.Close();
}

void ConnectionSupervisor::OnConnecting(Link link)
{
    m_panels.SetStatusText(PanelOf(link), kConnectingText);
}

void ConnectionSupervisor::OnConnect(Link link)
{
    if (link == Link::Relay) {
        m_panels.SetStatusText(kRelayStatusPanel, kRelayConnectedText);
        // The controller may have come up after us or restarted: ask for its
        // relay states so the lamps match it after every (re)connect.
        ConnectionOf(link).SendText(kStateQuery);
    } else {
        m_panels.SetStatusText(kSensorStatusPanel, kSensorConnectedText);
    }
}

void ConnectionSupervisor::OnDisconnect(Link link)
{
    m_panels.SetStatusText(PanelOf(link), kDisconnectedText);
}

void ConnectionSupervisor::OnError(Link link)
{
    m_panels.SetStatusText(PanelOf(link), kConnectFailedText);
}

Connection& ConnectionSupervisor::ConnectionOf(Link link)
{
    return link == Link::Relay ? m_relay : m_sensor;
}

}  // namespace homepanel
