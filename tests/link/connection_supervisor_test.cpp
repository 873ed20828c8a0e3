/*
 * Drives ConnectionSupervisor against fakes that append every side effect to one shared Log, then
 * compares that log with an expected sequence. FakeConnection stands in for each of the two links
 * and can be set to report itself down, established, or throwing on Open. Surroundings records
 * panel text, message boxes and the reconnect timer. SupervisorRig wires one supervisor to both
 * fakes. Parameterized suites cover link events, OpenConnections, Tick and Close, checking both
 * which calls happen and their order across the two links.
 */
#include "link/ConnectionSupervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace homepanel {
namespace {

// Everything the supervisor does to its surroundings, in order, as one log:
// "relay.Open", "relay.Send RELAY-STATE-255", "panel1 Connecting... ",
// "box <text>", "timer.Enable".
using Log = std::vector<std::string>;

// Down also covers an attempt still under way, since only Established makes IsEstablished true;
// OpenThrows still logs the Open before throwing, so the expected logs show the failed attempt.
enum class LinkSetup { Down, Established, OpenThrows };

class FakeConnection : public Connection {
public:
    // Holds a reference to the shared log, so the log must outlive the fake; the rig ensures this
    // by declaring the log first.
    FakeConnection(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}

    void Setup(LinkSetup setup) { m_setup = setup; }

    bool IsEstablished() const override { return m_setup == LinkSetup::Established; }
    void Open() override
    {
        m_log.push_back(m_name + ".Open");
        if (m_setup == LinkSetup::OpenThrows)
            throw std::runtime_error(m_name + " cannot start");
    }
    void Close() override { m_log.push_back(m_name + ".Close"); }
    // Logs the exact bytes sent, so an entry such as "relay.Send RELAY-STATE-255" checks the query
    // text byte for byte.
    long long SendText(std::string_view bytes) override
    {
        m_log.push_back(m_name + ".Send " + std::string(bytes));
        return 0;
    }

private:
    std::string m_name;
    Log& m_log;
    LinkSetup m_setup = LinkSetup::Down;
};

// One object serves as all three outward interfaces of the supervisor, so panel texts, message
// boxes and timer starts interleave in the single log in the order the supervisor made them.
class Surroundings : public StatusPanels, public MessageDisplay, public ReconnectTimer {
public:
    explicit Surroundings(Log& log) : m_log(log) {}
    // Prefixes the panel number; in the expected logs the relay's texts appear on panel1 and the
    // sensor's on panel2.
    void SetStatusText(int panel, std::string_view text) override
    {
        m_log.push_back("panel" + std::to_string(panel) + " " + std::string(text));
    }
    void ShowMessage(std::string_view text) override { m_log.push_back("box " + std::string(text)); }
    void Enable() override { m_log.push_back("timer.Enable"); }

private:
    Log& m_log;
};

class SupervisorRig : public testing::Test {
protected:
    // Must run before the supervisor is exercised; fakes otherwise start Down, which the event and
    // timer tests rely on.
    void Setup(LinkSetup relay, LinkSetup sensor)
    {
        m_relay.Setup(relay);
        m_sensor.Setup(sensor);
    }

    // Members are built in declaration order: the log before the fakes and surroundings that refer
    // to it, and the supervisor last, after everything it is given.
    Log m_log;
    FakeConnection m_relay{"relay", m_log};
    FakeConnection m_sensor{"sensor", m_log};
    Surroundings m_surroundings{m_log};
    // The same Surroundings is passed three times, once for each interface the supervisor takes
    // after the two links.
    ConnectionSupervisor m_supervisor{m_relay, m_sensor, m_surroundings, m_surroundings, m_surroundings};
};

// ------------------------------------------------------------------ events

enum class Event { Connecting, Connect, Disconnect, Error };

struct Step {
    Link link;
    Event event;
};

struct EventCase {
    const char* name;
    std::vector<Step> steps;
    Log expected;
};

// Lets GoogleTest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class SupervisorEventTest : public SupervisorRig, public testing::WithParamInterface<EventCase> {};

// Replays the steps in order on a freshly built rig, so each case starts with an empty log and
// both links Down.
TEST_P(SupervisorEventTest, WritesTheStatusTextsOfTheTable)
{
    for (const Step& step : GetParam().steps) {
        switch (step.event) {
        case Event::Connecting: m_supervisor.OnConnecting(step.link); break;
        case Event::Connect: m_supervisor.OnConnect(step.link); break;
        case Event::Disconnect: m_supervisor.OnDisconnect(step.link); break;
        case Event::Error: m_supervisor.OnError(step.link); break;
        }
    }
    EXPECT_EQ(m_log, GetParam().expected);
}

constexpr Link kRelay = Link::Relay;
constexpr Link kSensor = Link::Sensor;

// Status texts must match exactly, including the trailing blank after the connecting and connect
// texts and its absence after the failure and disconnect texts. On a relay connect the panel text
// comes first and the state query second; a sensor connect sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SupervisorEventTest,
    testing::Values(
        // The relay link asks for the relay states on every connect, so the
        // lamps follow a controller that came up late or restarted.
        EventCase{"RelayEstablished",
                  {{kRelay, Event::Connecting}, {kRelay, Event::Connect}},
                  {"panel1 Connecting... ", "panel1 Relay_Connect OK! ", "relay.Send RELAY-STATE-255"}},
        EventCase{"SensorEstablishedSendsNothing",
                  {{kSensor, Event::Connecting}, {kSensor, Event::Connect}},
                  {"panel2 Connecting... ", "panel2 COL_Connect OK! "}},
        EventCase{"RelayRefused",
                  {{kRelay, Event::Connecting}, {kRelay, Event::Error}},
                  {"panel1 Connecting... ", "panel1 Connect to Server failed!"}},
        EventCase{"SensorNameNotResolved",
                  {{kSensor, Event::Error}, {kSensor, Event::Disconnect}},
                  {"panel2 Connect to Server failed!", "panel2 DisConnected!"}},
        EventCase{"RelayLostAndRegained",
                  {{kRelay, Event::Connect},
                   {kRelay, Event::Disconnect},
                   {kRelay, Event::Connecting},
                   {kRelay, Event::Connect}},
                  {"panel1 Relay_Connect OK! ", "relay.Send RELAY-STATE-255", "panel1 DisConnected!",
                   "panel1 Connecting... ", "panel1 Relay_Connect OK! ", "relay.Send RELAY-STATE-255"}},
        EventCase{"LinksKeepToTheirOwnPanels",
                  {{kRelay, Event::Connecting},
                   {kSensor, Event::Error},
                   {kSensor, Event::Disconnect},
                   {kRelay, Event::Error}},
                  {"panel1 Connecting... ", "panel2 Connect to Server failed!", "panel2 DisConnected!",
                   "panel1 Connect to Server failed!"}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ start

struct SetupCase {
    const char* name;
    LinkSetup relay;
    LinkSetup sensor;
    Log expected;
};

void PrintTo(const SetupCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string SetupCaseName(const testing::TestParamInfo<SetupCase>& info)
{
    return info.param.name;
}

class OpenConnectionsTest : public SupervisorRig, public testing::WithParamInterface<SetupCase> {};

// OpenConnections skips a link already established. An opened relay is followed at once by the
// state query, though the fake never reports a connect, and the sensor is opened after it. A throw
// from either Open ends the start with one message box: the same prefix text, then the exception's
// message.
TEST_P(OpenConnectionsTest, OpensQueriesAndReportsAStartThatCannotBegin)
{
    Setup(GetParam().relay, GetParam().sensor);
    m_supervisor.OpenConnections();
    EXPECT_EQ(m_log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Start, OpenConnectionsTest,
    testing::Values(SetupCase{"BothDown",
                              LinkSetup::Down,
                              LinkSetup::Down,
                              {"relay.Open", "relay.Send RELAY-STATE-255", "sensor.Open"}},
                    // No query and no sensor attempt; the box text ends in U+FF01 and the
                    // error's message follows without a blank.
                    SetupCase{"RelayCannotBegin",
                              LinkSetup::OpenThrows,
                              LinkSetup::Down,
                              {"relay.Open", "box Relay-Connect Failed！relay cannot start"}},
                    SetupCase{"SensorCannotBegin",
                              LinkSetup::Down,
                              LinkSetup::OpenThrows,
                              {"relay.Open", "relay.Send RELAY-STATE-255", "sensor.Open",
                               "box Relay-Connect Failed！sensor cannot start"}},
                    SetupCase{"RelayAlreadyEstablished", LinkSetup::Established, LinkSetup::Down, {"sensor.Open"}},
                    SetupCase{"BothAlreadyEstablished", LinkSetup::Established, LinkSetup::Established, {}}),
    SetupCaseName);

// OpenConnections leaves the timer off here; StartReconnecting enables it as its last logged
// action, so callers must invoke it separately after the start.
TEST_F(SupervisorRig, ReconnectTimerStartsOnlyAtTheLastStepOfTheStart)
{
    m_supervisor.OpenConnections();
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "timer.Enable"), 0);
    m_supervisor.StartReconnecting();
    EXPECT_EQ(m_log.back(), "timer.Enable");
}

// ------------------------------------------------------------------ tick

class TickTest : public SupervisorRig, public testing::WithParamInterface<SetupCase> {};

// Tick opens each link that is not established, relay first, and shows no message box. A throw
// from the relay's Open ends the tick before the sensor is tried, while one from the sensor's Open
// is swallowed. Unlike OpenConnections, it sends no state query.
TEST_P(TickTest, ReopensWhatIsDownRelayFirstAndSilently)
{
    Setup(GetParam().relay, GetParam().sensor);
    EXPECT_NO_THROW(m_supervisor.Tick());
    EXPECT_EQ(m_log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reconnect, TickTest,
    testing::Values(
        // Down includes an attempt still resolving or connecting: the fake
        // reports it the same way, not established.
        SetupCase{"BothDown", LinkSetup::Down, LinkSetup::Down, {"relay.Open", "sensor.Open"}},
        SetupCase{"RelayCannotBeginEndsTheTick", LinkSetup::OpenThrows, LinkSetup::Down, {"relay.Open"}},
        SetupCase{
            "SensorCannotBeginIsSwallowed", LinkSetup::Down, LinkSetup::OpenThrows, {"relay.Open", "sensor.Open"}},
        SetupCase{"EstablishedRelayLeftAlone", LinkSetup::Established, LinkSetup::Down, {"sensor.Open"}},
        SetupCase{"EstablishedSensorLeftAlone", LinkSetup::Down, LinkSetup::Established, {"relay.Open"}},
        SetupCase{"BothEstablishedDoesNothing", LinkSetup::Established, LinkSetup::Established, {}}),
    SetupCaseName);

// ------------------------------------------------------------------ close

class CloseTest : public SupervisorRig, public testing::WithParamInterface<SetupCase> {};

// Close is logged only for links that report established, relay before sensor; a Down link, which
// may be an attempt still pending, is left untouched.
TEST_P(CloseTest, ClosesOnlyEstablishedConnectionsRelayFirst)
{
    Setup(GetParam().relay, GetParam().sensor);
    m_supervisor.Close();
    EXPECT_EQ(m_log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WindowClosing, CloseTest,
    testing::Values(
        SetupCase{"BothEstablished", LinkSetup::Established, LinkSetup::Established, {"relay.Close", "sensor.Close"}},
        SetupCase{"OnlySensorEstablished", LinkSetup::Down, LinkSetup::Established, {"sensor.Close"}},
        SetupCase{"PendingAttemptsUntouched", LinkSetup::Down, LinkSetup::Down, {}}),
    SetupCaseName);

}  // namespace
}  // namespace homepanel
