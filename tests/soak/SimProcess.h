#pragma once
// One simulated controller in a process of its own: the real controller-sim
// executable with fault options. Whatever it allocates, however much it
// floods, stays out of the panel's heap figures. Replacing it with another
// (a new phase) returns at once; the old one is stopped with SIGTERM and its
// counters, which it prints on the way out, are added to the totals.
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <chrono>

#include "ControllerSim.h"
#include "soak/SimulatorPair.h"
#include "soak/SoakPhases.h"

namespace homepanel::test {

// The controller-sim options for these faults.
QStringList FaultArguments(const sim::FaultOptions& faults);

class SimProcess : public QObject {
public:
    explicit SimProcess(QString name);
    ~SimProcess() override;

    // Stops the running simulator (if any) and starts one with these options
    // on `port` (0 = any free port, the first time). Returns at once.
    void Replace(quint16 port, QStringList arguments);
    // Stops it and waits for it to print its counters.
    void Stop();

    bool Listening() const { return m_listening; }
    quint16 Port() const { return m_port; }
    // Connections the running simulator has accepted.
    int Accepted() const { return m_accepted; }
    // Counters of every simulator that has stopped; the running one counts
    // once it has stopped.
    const sim::SimCounters& Stopped() const { return m_stopped; }
    int Starts() const { return m_starts; }
    const QStringList& Errors() const { return m_errors; }

private:
    void StartPending();
    void ReadOutput();
    void NoteLine(const QByteArray& line);
    void Finished(int exitCode, QProcess::ExitStatus status);

    QString m_name;
    QProcess* m_process = nullptr;
    QByteArray m_partialLine;
    bool m_pending = false;
    quint16 m_pendingPort = 0;
    QStringList m_pendingArguments;
    bool m_listening = false;
    quint16 m_port = 0;
    int m_accepted = 0;
    int m_starts = 0;
    sim::SimCounters m_stopped;
    QStringList m_errors;
};

// The soak's two controllers in processes of their own: one answers the relay
// connection, the other pushes frames on the sensor connection. Each phase
// replaces both on the same two ports.
class SimProcessPair {
public:
    // Starts the phase's simulators: on free ports the first time, on the
    // same ports after that. Returns at once.
    void SwitchTo(const SoakPhase& phase);
    bool Listening() const { return m_relay.Listening() && m_sensor.Listening(); }
    // Both running simulators have accepted a connection.
    bool BothAccepted() const { return m_relay.Accepted() > 0 && m_sensor.Accepted() > 0; }
    quint16 RelayPort() const { return m_relay.Port(); }
    quint16 SensorPort() const { return m_sensor.Port(); }
    // Stops both and waits until they have printed their counters.
    void Stop();
    // Counters of the simulators that have stopped.
    SimTotals Totals() const { return {m_relay.Stopped(), m_sensor.Stopped()}; }
    QStringList Errors() const { return m_relay.Errors() + m_sensor.Errors(); }

private:
    SimProcess m_relay{QStringLiteral("relay simulator")};
    SimProcess m_sensor{QStringLiteral("sensor simulator")};
};

}  // namespace homepanel::test
