#pragma once
// Keeps the relay and sensor connections up and reports their state.
// Window-free: it sees the connections, the status panels, a message box and
// the reconnect timer only through the small interfaces below, so it can be
// driven by fakes in tests and by the Qt classes in the window.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/Link.h"

namespace homepanel {

// What the supervisor needs of one client connection.
class Connection {
public:
    virtual ~Connection() = default;
    // True exactly while the TCP connection is established.
    virtual bool IsEstablished() const = 0;
    // Begins an attempt and returns at once. Throws std::exception only when the
    // attempt cannot even begin; every other outcome arrives as an event.
    // An attempt already under way is released and replaced.
    virtual void Open() = 0;
    // Closes an established connection, the disconnect event firing before it
    // returns; does nothing otherwise.
    virtual void Close() = 0;
    // Sends the bytes at once when established and returns the count the
    // transport accepted; otherwise sends nothing, queues nothing and returns 0.
    // A failed send also returns 0 and is reported as an error event.
    virtual long long SendText(std::string_view bytes) = 0;
};

// Status panel 1 belongs to the relay connection, 2 to the sensor connection.
class StatusPanels {
public:
    virtual ~StatusPanels() = default;
    virtual void SetStatusText(int panel, std::string_view utf8Text) = 0;
};

class MessageDisplay {
public:
    virtual ~MessageDisplay() = default;
    // A modal box with one OK button and no icon, captioned with the title.
    virtual void ShowMessage(std::string_view utf8Text) = 0;
};

class ReconnectTimer {
public:
    virtual ~ReconnectTimer() = default;
    virtual void Enable() = 0;
};

// The reconnect timer's interval: a connection that is down is opened again
// this often.
inline constexpr std::chrono::milliseconds kReconnectInterval{3000};

// All the supervisor sees of the shell that drives it (the window or the
// gateway's controller side).
class SupervisorShell : public StatusPanels, public MessageDisplay, public ReconnectTimer {};

inline constexpr int kRelayStatusPanel = 1;
inline constexpr int kSensorStatusPanel = 2;

inline constexpr std::string_view kConnectingText = "Connecting... ";
inline constexpr std::string_view kRelayConnectedText = "Relay_Connect OK! ";
inline constexpr std::string_view kSensorConnectedText = "COL_Connect OK! ";
inline constexpr std::string_view kDisconnectedText = "DisConnected!";
inline constexpr std::string_view kConnectFailedText = "Connect to Server failed!";
// Ends in U+FF01, the full-width exclamation mark.
inline constexpr std::string_view kRelayConnectFailedMessage = "Relay-Connect Failed\xEF\xBC\x81";

class ConnectionSupervisor {
public:
    ConnectionSupervisor(Connection& relay, Connection& sensor, StatusPanels& panels, MessageDisplay& messages,
                         ReconnectTimer& timer);

    // Start, first half: opens the relay connection and issues the state query
    // on it, then opens the sensor connection; an Open that throws skips the
    // rest and shows "Relay-Connect Failed！" followed by the error's message.
    void OpenConnections();
    // Start, last step: enables the reconnect timer.
    void StartReconnecting();

    // Reconnect tick: re-opens each connection that is not established, the
    // relay connection first; an Open that throws ends the tick silently.
    void Tick();

    // Window closing: closes the established connections.
    void Close();

    // Connection events; each writes the link's status text. The relay link's
    // OnConnect also sends the state query so the lamps follow the controller
    // after every (re)connect.
    void OnConnecting(Link link);
    void OnConnect(Link link);
    void OnDisconnect(Link link);
    void OnError(Link link);

private:
    Connection& ConnectionOf(Link link);

    Connection& m_relay;
    Connection& m_sensor;
    StatusPanels& m_panels;
    MessageDisplay& m_messages;
    ReconnectTimer& m_timer;
};

}  // namespace homepanel
