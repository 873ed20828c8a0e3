/*
 * Runs two ControllerSim instances on a thread of their own through a Worker that is moved there,
 * and the host on the calling thread reaches the Worker only through QMetaObject::invokeMethod.
 * Start, RelayStates, Totals and Current block until the Worker has answered. SwitchTo only queues
 * the switch, and its outcome comes back later as a queued NoteSwitch on the host's thread. Each
 * sensor frame sent comes back the same way, into NoteFrame. The Worker keeps the summed counters
 * of the simulators it has retired, so Totals covers every phase.
 */
#include "soak/SimulatorPair.h"

#include <memory>

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

// Frames often enough that every phase carries many of each kind, each still
// a write of its own (the simulator keeps its message gap between writes).
constexpr auto kFrameInterval = 40ms;

// Adds each of the six counters of part into sum.
void Add(sim::SimCounters& sum, const sim::SimCounters& part)
{
    sum.connectionsAccepted += part.connectionsAccepted;
    sum.bytesReceived += part.bytesReceived;
    sum.commandsHandled += part.commandsHandled;
    sum.repliesSent += part.repliesSent;
    sum.framesSent += part.framesSent;
    sum.faultsInjected += part.faultsInjected;
}

// Applies the counter sum to the relay and sensor halves separately.
void Add(SimTotals& sum, const SimTotals& part)
{
    Add(sum.relay, part.relay);
    Add(sum.sensor, part.sensor);
}

}  // namespace

void AddTotals(SimTotals& sum, const SimTotals& part)
{
    Add(sum, part);
}

// Lives on the simulator thread; everything here runs there.
class SimulatorPair::Worker : public QObject {
public:
    explicit Worker(SimulatorPair* host) : m_host(host) {}
    // The destructor runs on the simulator thread, so the simulators are destroyed there too.
    ~Worker() override { Retire(); }

    // Ends the running simulators and starts the phase's. Returns an error
    // text, empty when both listen.
    QString Begin(const SoakPhase& phase, quint16 relayPort, quint16 sensorPort, const sim::RelayStateArray& relays)
    {
        // Retiring first moves the old counters into m_retired and frees the ports, so the new
        // simulators can listen on the same ones.
        Retire();
        m_relay = std::make_unique<sim::ControllerSim>(Options(relayPort, 0ms, phase.relay));
        m_sensor = std::make_unique<sim::ControllerSim>(Options(sensorPort, kFrameInterval, phase.sensor));
        // Element k presets relay k+1: relays[0] true turns relay 1 on. A false element is left as
        // the new simulator has it.
        for (std::size_t k = 0; k < relays.size(); ++k)
            if (relays[k])
                m_relay->SetRelayState(static_cast<int>(k) + 1, sim::RelaySwitch::On);
        SimulatorPair* host = m_host;
        // The signal arrives on this thread. The record is copied into a lambda queued to the
        // host, so NoteFrame runs on the host's thread.
        connect(m_sensor.get(), &sim::ControllerSim::sensorFrameSent, this,
                [host](quint64, const DecodedSensorFrame& record) {
                    QMetaObject::invokeMethod(
                        host, [host, record] { host->NoteFrame(record); }, Qt::QueuedConnection);
                });
        // If the relay simulator cannot listen, the sensor simulator is not asked to, and the
        // error names the phase.
        if (!m_relay->Listen())
            return QStringLiteral("relay simulator (%1): %2")
                .arg(QString::fromLatin1(phase.name), m_relay->ErrorText());
        if (!m_sensor->Listen())
            return QStringLiteral("sensor simulator (%1): %2")
                .arg(QString::fromLatin1(phase.name), m_sensor->ErrorText());
        return {};
    }

    quint16 RelayPort() const { return m_relay->ServerPort(); }
    quint16 SensorPort() const { return m_sensor->ServerPort(); }
    sim::RelayStateArray RelayStates() const { return m_relay ? m_relay->RelayStates() : sim::RelayStateArray{}; }

    SimTotals Totals() const
    {
        // Adds the retired counters to the running pair: 4 retired relay connections plus 1
        // running gives 5.
        SimTotals totals = m_retired;
        Add(totals, Current());
        return totals;
    }

    SimTotals Current() const
    {
        SimTotals totals;
        if (m_relay)
            Add(totals.relay, m_relay->Counters());
        if (m_sensor)
            Add(totals.sensor, m_sensor->Counters());
        return totals;
    }

private:
    sim::SimOptions Options(quint16 port, std::chrono::milliseconds frameInterval, const sim::FaultOptions& faults)
    {
        sim::SimOptions options;
        options.port = port;
        options.frameInterval = frameInterval;
        // Every simulator made gets the next seed, so the two of a phase differ from each other
        // and from every earlier phase.
        options.seed = sim::kDefaultSeed + m_simulatorsMade++;  // every flood different
        options.faults = faults;
        return options;
    }

    void Retire()
    {
        // Totals already includes the running pair, so its counters are kept before the simulators
        // are reset.
        m_retired = Totals();
        m_relay.reset();
        m_sensor.reset();
    }

    SimulatorPair* m_host;
    std::unique_ptr<sim::ControllerSim> m_relay;
    std::unique_ptr<sim::ControllerSim> m_sensor;
    SimTotals m_retired;
    std::uint32_t m_simulatorsMade = 0;
};

SimulatorPair::SimulatorPair() : m_worker(new Worker(this))
{
    m_thread.setObjectName(QStringLiteral("controller simulators"));
    // The Worker is created without a parent, which moveToThread requires.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

SimulatorPair::~SimulatorPair()
{
    // The simulators' sockets belong to their thread: end them there.
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    // The thread quits only after the blocking delete has run on it, and wait keeps the QThread
    // alive until its loop has ended.
    m_thread.quit();
    m_thread.wait();
}

bool SimulatorPair::Start(const SoakPhase& phase, quint16 relayPort, quint16 sensorPort,
                          const sim::RelayStateArray& relays)
{
    QString error;
    // Because the call blocks, the lambda can capture locals by reference. The ports are recorded
    // only on success, so a request for port 0 learns the ports actually assigned.
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            error = m_worker->Begin(phase, relayPort, sensorPort, relays);
            if (error.isEmpty()) {
                m_relayPort = m_worker->RelayPort();
                m_sensorPort = m_worker->SensorPort();
            }
        },
        Qt::BlockingQueuedConnection);
    NoteSwitch(error);
    return error.isEmpty();
}

void SimulatorPair::SwitchTo(const SoakPhase& phase, sim::RelayStateArray relays)
{
    // The call returns before the lambda runs, so phase, relays and the current ports are captured
    // by copy.
    QMetaObject::invokeMethod(
        m_worker,
        [this, phase, relays, relayPort = m_relayPort, sensorPort = m_sensorPort] {
            const QString error = m_worker->Begin(phase, relayPort, sensorPort, relays);
            QMetaObject::invokeMethod(
                this, [this, error] { NoteSwitch(error); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

sim::RelayStateArray SimulatorPair::RelayStates()
{
    sim::RelayStateArray states{};
    QMetaObject::invokeMethod(
        m_worker, [&] { states = m_worker->RelayStates(); }, Qt::BlockingQueuedConnection);
    return states;
}

SimTotals SimulatorPair::Totals()
{
    SimTotals totals;
    QMetaObject::invokeMethod(
        m_worker, [&] { totals = m_worker->Totals(); }, Qt::BlockingQueuedConnection);
    return totals;
}

SimTotals SimulatorPair::Current()
{
    SimTotals totals;
    QMetaObject::invokeMethod(
        m_worker, [&] { totals = m_worker->Current(); }, Qt::BlockingQueuedConnection);
    return totals;
}

void SimulatorPair::NoteFrame(const DecodedSensorFrame& record)
{
    ++m_frames.count;
    // Only the newest record of each kind is kept, while count grows with every frame.
    if (const auto* digital = std::get_if<DigitalInputRecord>(&record))
        m_frames.digital = *digital;
    else if (const auto* analog = std::get_if<AnalogInputRecord>(&record))
        m_frames.analog = *analog;
    else if (const auto* temperature = std::get_if<TemperatureRecord>(&record))
        m_frames.temperature = *temperature;
}

void SimulatorPair::NoteSwitch(const QString& error)
{
    // A switch is counted whether or not it failed, and a failure adds its text to the errors.
    if (!error.isEmpty())
        m_errors << error;
    ++m_switchesDone;
}

}  // namespace homepanel::test
