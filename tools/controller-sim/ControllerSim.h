#pragma once
// The simulated smart-home controller: listens on loopback, answers the relay
// commands from its 32 relays (all off at start) and pushes sensor frames to
// every connection that has not sent a command (and to every connection of the
// separate sensor port, when one is set). Runs on the thread's event loop; the
// console program and the tests drive the same object.
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <vector>

#include "RelayBank.h"
#include "SensorSignals.h"
#include "SimOptions.h"
#include "SimSession.h"

namespace homepanel::sim {

class SimConnection;
enum class PortKind;

class ControllerSim : public QObject {
    Q_OBJECT
public:
    explicit ControllerSim(SimOptions options = {}, QObject* parent = nullptr);
    ~ControllerSim() override;

    // Takes the main port and, when set, the sensor port, then starts the
    // frames and the timed faults. On failure nothing listens, ErrorText() says
    // which port failed and why, and false comes back. Call once.
    bool Listen();
    QString ErrorText() const { return m_errorText; }

    // The ports actually taken (useful with port 0); 0 when not listening, and
    // SensorServerPort() is 0 without a sensor port.
    quint16 ServerPort() const;
    quint16 SensorServerPort() const;

    RelayStateArray RelayStates() const { return m_session.relays.States(); }
    // The frozen-path fault from now on, for `length` (tests time it to their steps).
    void FreezePathFor(std::chrono::milliseconds length)
    {
        m_session.options.faults.freezeAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_session.started);
        m_session.options.faults.freezeFor = length;
    }
    // relay 1 … 32; the next state report and toggle start from this state.
    void SetRelayState(int relay, RelaySwitch state) { m_session.relays.Set(relay, state); }

    SimCounters Counters() const { return m_session.counters; }
    int OpenConnections() const { return static_cast<int>(m_connections.size()); }
    const SimOptions& Options() const { return m_session.options; }

signals:
    // One human-readable line per listen, connection, command, reply, fault and
    // close; the console program prints them.
    void logLine(const QString& line);

    void connectionAccepted(quint64 id);
    void commandReceived(quint64 id, const QByteArray& command);
    void replySent(quint64 id, const QByteArray& reply);
    void sensorFrameSent(quint64 id, const homepanel::DecodedSensorFrame& record);
    void faultInjected(quint64 id, const QString& fault);
    void connectionClosed(quint64 id);

private:
    bool listenOn(QTcpServer& server, quint16 port);
    void acceptConnections(QTcpServer& server, PortKind port);
    void wireConnection(SimConnection* connection);
    void forgetConnection(quint64 id);
    void pushFrame();
    void sendGarbage();
    void log(quint64 id, const QString& text);

    SimSession m_session;
    SensorSignals m_sensorSignals;
    QTcpServer m_mainServer;
    QTcpServer m_sensorServer;
    QTimer m_frameTimer;
    QTimer m_garbageTimer;
    std::vector<SimConnection*> m_connections;
    quint64 m_nextId = 1;
    QString m_errorText;
};

}  // namespace homepanel::sim
