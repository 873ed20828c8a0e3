#pragma once
// Two simulated controllers in the soak's own process, on a thread of their
// own: one answers the relay connection, the other pushes frames on the sensor
// connection. The soak uses them for its clean phase, where it must see their
// relays and frames; the faulty phases run controller-sim processes instead
// (SimProcess), whose allocations stay out of the heap figures.
#include <QObject>
#include <QStringList>
#include <QThread>
#include <cstdint>

#include "ControllerSim.h"
#include "soak/SoakPhases.h"

namespace homepanel::test {

// Counters of every simulator so far, summed per connection kind.
struct SimTotals {
    sim::SimCounters relay;
    sim::SimCounters sensor;
};

// The newest frame of each kind the sensor simulator has written.
struct SentFrames {
    DigitalInputRecord digital;
    AnalogInputRecord analog;
    TemperatureRecord temperature;
    std::uint64_t count = 0;
};

// sum += part, counter by counter.
void AddTotals(SimTotals& sum, const SimTotals& part);

class SimulatorPair : public QObject {
public:
    SimulatorPair();
    ~SimulatorPair() override;

    // Waits until the first two simulators listen on these ports (0 = any
    // free port), the relay simulator's relays preset to `relays`. False when
    // one could not listen; Errors() says why.
    bool Start(const SoakPhase& phase, quint16 relayPort = 0, quint16 sensorPort = 0,
               const sim::RelayStateArray& relays = {});
    quint16 RelayPort() const { return m_relayPort; }
    quint16 SensorPort() const { return m_sensorPort; }

    // Returns at once: the simulator thread ends both simulators and starts
    // fresh ones for the phase on the same ports, the relay simulator's relays
    // preset to `relays` (element 0 is relay 1). SwitchesDone() counts the
    // phases whose simulators listen; a failure lands in Errors().
    void SwitchTo(const SoakPhase& phase, sim::RelayStateArray relays = {});
    int SwitchesDone() const { return m_switchesDone; }

    // These wait for the simulator thread: ask them in quiet moments only (a
    // simulator that is making a flood answers when it is done).
    sim::RelayStateArray RelayStates();
    SimTotals Totals();   // every simulator so far
    SimTotals Current();  // the running two only

    const SentFrames& Frames() const { return m_frames; }
    const QStringList& Errors() const { return m_errors; }

private:
    class Worker;

    void NoteFrame(const DecodedSensorFrame& record);
    void NoteSwitch(const QString& error);

    QThread m_thread;
    Worker* m_worker = nullptr;
    quint16 m_relayPort = 0;
    quint16 m_sensorPort = 0;
    int m_switchesDone = 0;
    SentFrames m_frames;
    QStringList m_errors;
};

}  // namespace homepanel::test
