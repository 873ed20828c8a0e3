// The bridge's relay switching against a model controller under every kind of
// schedule: seeded random runs (thousands per run) and the named cases that
// once went wrong. The model controller carries out one command at a time in
// the order commands reach it from every connection, takes a while for each,
// may hold its replies, drop a reply or a command, or go deaf; the path
// between may freeze (holding bytes both ways) and a reset drops what it
// holds. The safety rules are checked at every step:
//  - one toggle on its way: a relay never has more than one toggle that
//    serves an ON / OFF on its way (in the path or waiting at the controller);
//  - no overshoot: such a toggle, when carried out, moves the relay towards
//    the ON / OFF it was sent for, never away from it;
//  - nothing after giving up: no such toggle reaches the controller once its
//    ON / OFF is older than the wish lifetime;
//  - the truth in the end: once the network behaves, every published state is
//    the relay's real one, and in a run without faults every relay ends as
//    its last ON / OFF asked.
// HOMEPANEL_SIMULATION_RUNS sets how many random runs (default 1500), from
// seed 1 or HOMEPANEL_SIMULATION_SEED; that seed alone replays one run.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "ModelRelays.h"
#include "bridge/Bridge.h"
#include "relay/RelayProtocol.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::kStart;

constexpr milliseconds kReconnectInterval = 3s;

struct Window {
    milliseconds from{0}, to{0};
    bool Holds(milliseconds t) const { return t >= from && t < to; }
};

// How the controller and the path behave in one run.
struct Conditions {
    int pollSeconds = 1;
    milliseconds minExecution = 0ms, maxExecution = 100ms;  // per command, one at a time
    milliseconds minHold = 0ms, maxHold = 50ms;             // a reply's time on its way back
    double dropReply = 0, dropCommand = 0;                  // per command
    double peerReset = 0;                                   // per second
    std::optional<Window> freeze;                           // the path holds everything both ways
    std::optional<Window> deaf;                             // the controller drops every command
    milliseconds heal = 60s;                                // after the last command and fault: the network behaves
    std::bitset<kRelayCount> relaysAtStart;
};

// One ON / OFF / TOGGLE for a relay (0: all relays) from MQTT.
struct Command {
    milliseconds at;
    int relay;
    std::string payload;
};

struct Schedule {
    Conditions conditions;
    std::vector<Command> commands;
};

// What a toggle was sent for: a relay's ON / OFF (wish) or a TOGGLE.
struct Toggle {
    int relay = 0;
    std::optional<bool> wish;
    milliseconds sentAt{0};
};

struct InTransit {
    int connection;
    std::string bytes;
    milliseconds due;
    std::optional<Toggle> toggle;
};

class World {
public:
    World(const Schedule& schedule, std::uint64_t seed)
        : m_schedule(schedule),
          m_c(schedule.conditions),
          m_random(seed),
          m_bridge(Config(schedule.conditions)),
          m_relays(schedule.conditions.relaysAtStart)
    {
        Connect();
    }

    void Run()
    {
        const milliseconds end = FaultsEnd() + m_c.heal;
        std::size_t next = 0;
        while (m_now <= end && !::testing::Test::HasFailure()) {
            for (; next < m_schedule.commands.size() && m_schedule.commands[next].at <= m_now; ++next)
                Issue(m_schedule.commands[next]);
            if (m_reconnectAt && *m_reconnectAt <= m_now)
                Connect();
            Deliver();
            Execute();
            if (m_c.peerReset > 0 && m_now >= m_nextResetChance) {
                m_nextResetChance = m_now + 1s;
                if (m_up && Faulty() && Chance(m_c.peerReset))
                    LoseConnection();
            }
            if (m_now >= m_tickAt)
                Carry(m_bridge.OnTick(At()), nullptr);
            // Any event may bring the next tick closer, as in the gateway.
            m_tickAt = m_now + std::chrono::ceil<milliseconds>(m_bridge.NextTickIn(At()));
            CheckOneWishToggleOnItsWay();
            m_now = NextStep(next, end);
        }
    }

    // Checks after Run.
    void CheckTheEnd(bool faultless) const
    {
        for (int relay = 1; relay <= kRelayCount; ++relay) {
            SCOPED_TRACE("relay " + std::to_string(relay));
            const bool actual = m_relays.On(relay);
            if (m_schedule.conditions.pollSeconds > 0 && m_published.count(relay) == 1) {
                EXPECT_EQ(m_published.at(relay), actual) << "the published state is not the relay's";
            }
            if (!faultless)
                continue;
            if (const auto wish = LastWish(relay)) {
                EXPECT_EQ(actual, *wish) << "the relay did not end as asked";
            }
        }
    }

    bool RelayOn(int relay) const { return m_relays.On(relay); }
    int Carried(int relay) const { return m_relays.Toggles(relay); }
    bool Up() const { return m_up; }
    int Reopens() const { return m_reopens; }
    // The most toggles of one relay ever on their way at once, whatever sent them.
    int MostOnTheirWay() const { return m_mostOnTheirWay; }
    std::optional<bool> Published(int relay) const
    {
        return m_published.count(relay) ? std::optional<bool>(m_published.at(relay)) : std::nullopt;
    }
    const std::vector<std::string>& Log() const { return m_log; }
    // Keep every event of the run, for a failure's replay.
    void KeepTrace() { m_tracing = true; }
    std::string Trace() const
    {
        std::string text;
        for (const std::string& line : m_trace)
            text += "  " + line + "\n";
        return text;
    }

private:
    static GatewayConfig Config(const Conditions& c)
    {
        GatewayConfig config = test::TestConfig();
        config.mqtt.pollSeconds = c.pollSeconds;
        return config;
    }

    Clock::time_point At() const { return kStart + m_now; }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }
    milliseconds Between(milliseconds low, milliseconds high)
    {
        return milliseconds(std::uniform_int_distribution<long long>(low.count(), high.count())(m_random));
    }
    bool Frozen(milliseconds t) const { return m_c.freeze && m_c.freeze->Holds(t); }
    // Until the last command and the end of a freeze or deafness: afterwards the network behaves.
    milliseconds FaultsEnd() const
    {
        milliseconds end = m_schedule.commands.empty() ? 0ms : m_schedule.commands.back().at;
        for (const auto& window : {m_c.freeze, m_c.deaf})
            if (window)
                end = std::max(end, window->to);
        return end;
    }
    bool Faulty() const { return m_now <= FaultsEnd(); }

    // The newest ON / OFF for the relay, unless a TOGGLE or an all-relays
    // command came after it.
    const Command* LastWishCommand(int relay) const
    {
        const Command* wish = nullptr;
        for (const Command& c : m_issued)
            if (c.relay == 0 || c.relay == relay)
                wish = c.relay == relay && c.payload != "TOGGLE" ? &c : nullptr;
        return wish;
    }
    std::optional<bool> LastWish(int relay) const
    {
        const Command* wish = LastWishCommand(relay);
        if (!wish)
            return std::nullopt;
        return wish->payload == "ON";
    }

    void Issue(const Command& command)
    {
        if (m_tracing)
            Note("MQTT: relay " + std::to_string(command.relay) + " " + command.payload);
        m_issued.push_back(command);
        const std::string topic = command.relay == 0 ? "house/panel/relay/all/set"
                                                     : "house/panel/relay/" + std::to_string(command.relay) + "/set";
        const std::optional<int> toggled =
            command.payload == "TOGGLE" ? std::optional<int>(command.relay) : std::nullopt;
        Carry(m_bridge.OnMessage(topic, command.payload, At()), toggled ? &*toggled : nullptr);
    }

    // Carries out the bridge's actions; toggles of `byToggle` serve that TOGGLE.
    void Carry(const BridgeActions& actions, const int* byToggle)
    {
        for (const BridgeAction& action : actions) {
            if (const auto* send = std::get_if<SendToController>(&action)) {
                std::optional<Toggle> toggle;
                if (send->bytes.starts_with("RELAY-KEY-255,")) {
                    const int relay = std::stoi(send->bytes.substr(14));
                    toggle = Toggle{relay, byToggle && *byToggle == relay ? std::nullopt : LastWish(relay), m_now};
                }
                SendOnPath(send->bytes, toggle);
            } else if (const auto* publish = std::get_if<Publish>(&action)) {
                const std::string prefix = "house/panel/relay/";
                if (publish->topic.starts_with(prefix) && publish->topic.ends_with("/state")) {
                    m_published[std::stoi(publish->topic.substr(prefix.size()))] = publish->payload == "ON";
                    if (m_tracing)
                        Note("published " + publish->topic + " " + publish->payload);
                }
            } else if (const auto* line = std::get_if<LogLine>(&action)) {
                m_log.push_back(line->text);
                if (m_tracing)
                    Note("log: " + line->text);
            } else if (std::holds_alternative<ReopenRelayConnection>(action)) {
                ++m_reopens;
                LoseConnection();
            }
        }
    }

    void SendOnPath(std::string bytes, std::optional<Toggle> toggle)
    {
        ASSERT_TRUE(m_up) << "sent while the connection is down: " << bytes;
        const milliseconds due = std::max(m_lastToController, m_now + Between(0ms, 20ms));
        m_lastToController = due;
        if (m_tracing)
            Note("gateway sends " + bytes + " on connection " + std::to_string(m_connection));
        m_toController.push_back({m_connection, std::move(bytes), due, toggle});
    }

    // Reset by either end: what the path holds is dropped both ways.
    void LoseConnection()
    {
        if (!m_up)
            return;
        if (m_tracing)
            Note("connection " + std::to_string(m_connection) + " lost");
        m_up = false;
        std::erase_if(m_toController, [&](const InTransit& t) { return t.connection == m_connection; });
        m_toGateway.clear();
        Carry(m_bridge.OnLinkChanged(Link::Relay, false, At()), nullptr);
        m_reconnectAt = m_now + kReconnectInterval;
    }

    void Connect()
    {
        m_reconnectAt.reset();
        ++m_connection;
        m_up = true;
        m_lastToController = m_now;
        SendOnPath(std::string(kStateQuery), std::nullopt);  // the supervisor's, on every establishment
        Carry(m_bridge.OnLinkChanged(Link::Relay, true, At()), nullptr);
    }

    void Deliver()
    {
        if (Frozen(m_now))
            return;
        while (!m_toController.empty() && m_toController.front().due <= m_now) {
            InTransit t = std::move(m_toController.front());
            m_toController.pop_front();
            if (t.toggle && t.toggle->wish) {
                if (const Command* wish = LastWishCommand(t.toggle->relay)) {
                    EXPECT_LE(m_now, wish->at + RelaySwitching::kWishLifetime)
                        << "a toggle for relay " << t.toggle->relay << " reached the controller after giving up";
                }
            }
            const bool deaf = m_c.deaf && m_c.deaf->Holds(m_now);
            if (m_tracing)
                Note("controller " + std::string(deaf ? "drops (deaf) " : "receives ") + t.bytes);
            if (!deaf)
                m_queue.push_back(std::move(t));
        }
        while (!m_toGateway.empty() && m_toGateway.front().due <= m_now) {
            const std::string reply = std::move(m_toGateway.front().bytes);
            m_toGateway.pop_front();
            if (m_tracing)
                Note("gateway receives " + reply);
            Carry(m_bridge.OnRelayReply(reply, At()), nullptr);
        }
    }

    void Execute()
    {
        if (m_busyUntil && *m_busyUntil <= m_now) {
            const InTransit command = std::move(m_queue.front());
            m_queue.pop_front();
            m_busyUntil.reset();
            if (Faulty() && Chance(m_c.dropCommand)) {
                if (m_tracing)
                    Note("controller loses " + command.bytes);
            } else {
                std::string reply = CarryOut(command);
                const bool lost = Faulty() && Chance(m_c.dropReply);
                if (m_tracing)
                    Note("controller carries out " + command.bytes + (lost ? ", loses its reply " : ", replies ") +
                         reply);
                if (!lost && m_up && command.connection == m_connection) {
                    const milliseconds due = std::max(m_lastToGateway, m_now + Between(m_c.minHold, m_c.maxHold));
                    m_lastToGateway = due;
                    m_toGateway.push_back({command.connection, std::move(reply), due, std::nullopt});
                }
            }
        }
        if (!m_busyUntil && !m_queue.empty())
            m_busyUntil = m_now + Between(m_c.minExecution, m_c.maxExecution);
    }

    std::string CarryOut(const InTransit& command)
    {
        if (const auto& toggle = command.toggle; toggle && toggle->wish) {
            EXPECT_NE(m_relays.On(toggle->relay), *toggle->wish)
                << "relay " << toggle->relay << " toggled away from " << (*toggle->wish ? "ON" : "OFF")
                << ", the state it was sent for (sent at " << toggle->sentAt.count() << " ms)";
        }
        return m_relays.CarryOut(command.bytes);
    }

    void CheckOneWishToggleOnItsWay()
    {
        std::map<int, int> forWishes, all;
        for (const auto* list : {&m_toController, &m_queue})
            for (const InTransit& t : *list)
                if (t.toggle) {
                    ++all[t.toggle->relay];
                    if (t.toggle->wish)
                        ++forWishes[t.toggle->relay];
                }
        for (const auto& [relay, count] : forWishes)
            EXPECT_LE(count, 1) << "relay " << relay << " has " << count << " toggles for an ON / OFF on their way";
        for (const auto& [relay, count] : all)
            m_mostOnTheirWay = std::max(m_mostOnTheirWay, count);
    }

    milliseconds NextStep(std::size_t next, milliseconds end) const
    {
        milliseconds step = end + 1ms;
        auto consider = [&](milliseconds t) { step = std::min(step, std::max(t, m_now + 1ms)); };
        consider(m_tickAt);
        if (next < m_schedule.commands.size())
            consider(m_schedule.commands[next].at);
        if (m_reconnectAt)
            consider(*m_reconnectAt);
        // A frozen path holds everything until it thaws.
        const milliseconds thaw = Frozen(m_now) ? m_c.freeze->to : 0ms;
        if (!m_toController.empty())
            consider(std::max(m_toController.front().due, thaw));
        if (!m_toGateway.empty())
            consider(std::max(m_toGateway.front().due, thaw));
        if (m_busyUntil)
            consider(*m_busyUntil);
        if (m_c.freeze && m_now < m_c.freeze->to)
            consider(m_c.freeze->to);
        if (m_c.peerReset > 0 && Faulty())
            consider(m_nextResetChance);
        return step;
    }

    const Schedule& m_schedule;
    const Conditions& m_c;
    std::mt19937_64 m_random;
    Bridge m_bridge;
    milliseconds m_now{0};
    milliseconds m_tickAt{0};
    milliseconds m_nextResetChance{0};
    int m_connection = 0;
    bool m_up = false;
    std::optional<milliseconds> m_reconnectAt;
    int m_reopens = 0;
    int m_mostOnTheirWay = 0;
    std::deque<InTransit> m_toController, m_toGateway, m_queue;
    milliseconds m_lastToController{0}, m_lastToGateway{0};
    std::optional<milliseconds> m_busyUntil;
    test::ModelRelays m_relays;
    std::map<int, bool> m_published;
    std::vector<Command> m_issued;
    std::vector<std::string> m_log;
    std::vector<std::string> m_trace;

    void Note(const std::string& what) { m_trace.push_back(std::to_string(m_now.count()) + " ms: " + what); }
    bool m_tracing = false;
};

Schedule RandomSchedule(std::mt19937_64& random, bool faultless)
{
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    Schedule s;
    Conditions& c = s.conditions;
    c.pollSeconds = std::array{0, 1, 5, 10}[static_cast<std::size_t>(pick(0, 3))];
    c.maxExecution = milliseconds(std::array{10, 300, 2000, 5000}[static_cast<std::size_t>(pick(0, 3))]);
    c.maxHold = milliseconds(pick(0, 3) == 0 ? 14000 : 500);
    c.minHold = c.maxHold > 10s && chance(0.5) ? 10500ms : 0ms;
    if (faultless) {
        c.maxExecution = std::min(c.maxExecution, milliseconds(300));
        c.maxHold = 500ms;
        c.minHold = 0ms;
    } else {
        if (chance(0.3))
            c.dropReply = 0.1;
        if (chance(0.2))
            c.dropCommand = 0.1;
        if (chance(0.2))
            c.peerReset = 0.02;
        if (chance(0.3))
            c.freeze = Window{milliseconds(pick(0, 40000)), milliseconds(0)};
        if (c.freeze)
            c.freeze->to = c.freeze->from + milliseconds(pick(1000, 60000));
        if (chance(0.2))
            c.deaf = Window{milliseconds(pick(0, 30000)), milliseconds(0)};
        if (c.deaf)
            c.deaf->to = c.deaf->from + milliseconds(pick(1000, 40000));
    }
    const int relays = pick(1, 8);
    milliseconds at = 1s;
    for (int k = pick(1, 25); k > 0; --k) {
        at += milliseconds(pick(0, 6000));
        const int kind = pick(0, 19);
        if (kind == 0)
            s.commands.push_back({at, 0, chance(0.5) ? "ON" : "OFF"});
        else
            s.commands.push_back({at, pick(1, relays), kind < 4 ? "TOGGLE" : (kind < 12 ? "ON" : "OFF")});
    }
    // Long enough for a silent connection to be noticed and reopened, and the
    // slowest answer to come back.
    if (!faultless)
        c.heal = 90s;
    return s;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(RelaySwitchingSimulation, EveryRandomScheduleKeepsTheSafetyRules)
{
    const std::uint64_t runs = EnvNumber("HOMEPANEL_SIMULATION_RUNS", 1500);
    const std::uint64_t first = EnvNumber("HOMEPANEL_SIMULATION_SEED", 1);
    // A seed alone replays that run, with its trace on failure.
    const bool one =
        std::getenv("HOMEPANEL_SIMULATION_SEED") != nullptr && std::getenv("HOMEPANEL_SIMULATION_RUNS") == nullptr;
    for (std::uint64_t seed = first; seed < first + (one ? 1 : runs) && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: HOMEPANEL_SIMULATION_SEED=" + std::to_string(seed) +
                     ")");
        std::mt19937_64 random(seed);
        const bool faultless = seed % 4 == 0;
        const Schedule schedule = RandomSchedule(random, faultless);
        World world(schedule, seed);
        if (one)
            world.KeepTrace();
        world.Run();
        world.CheckTheEnd(faultless);
        if (HasFailure() && one)
            std::cout << world.Trace();
    }
}

// The cases this was built from, each by name.

TEST(RelaySwitchingSimulation, RepliesHeldPastTenSecondsFromJustBeforeAPoll)
{
    for (const milliseconds hold : {10500ms, 12000ms, 14000ms})
        for (const bool startOn : {false, true}) {
            SCOPED_TRACE("held " + std::to_string(hold.count()) + " ms, relay " + (startOn ? "on" : "off"));
            Schedule s;
            s.conditions.pollSeconds = 20;
            s.conditions.minHold = s.conditions.maxHold = hold;
            s.conditions.maxExecution = 0ms;
            s.conditions.relaysAtStart[4] = startOn;
            // The state is known by 14 s; the poll's query leaves at 20 s (its
            // answer held like every other), the command half a second later.
            s.commands = {{20500ms, 5, startOn ? "OFF" : "ON"}};
            World world(s, 1);
            world.Run();
            world.CheckTheEnd(true);
            for (const std::string& line : world.Log())
                EXPECT_EQ(line.find("gave up"), std::string::npos) << line;
            EXPECT_EQ(world.RelayOn(5), !startOn);
            EXPECT_EQ(world.Carried(5), 1) << "one toggle, not two";
        }
}

TEST(RelaySwitchingSimulation, AQueueingControllerAndTwoClientsInterleavingCommands)
{
    // One command at a time, up to 5 s each: delays of tens of seconds arise
    // from the queue alone, while ON / OFF / TOGGLE / ALL for 8 relays arrive
    // from two clients.
    for (std::uint64_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        Schedule s;
        s.conditions.pollSeconds = 5;
        s.conditions.maxExecution = 5000ms;
        s.conditions.heal = 180s;
        milliseconds at = 1s;
        const char* payloads[] = {"ON", "OFF", "TOGGLE", "ON", "OFF"};
        for (int k = 0; k < 24; ++k) {
            at += milliseconds(std::uniform_int_distribution<int>(0, 1500)(random));
            const int relay = std::uniform_int_distribution<int>(0, 8)(random);
            s.commands.push_back(
                {at, relay, relay == 0 ? "ON" : payloads[std::uniform_int_distribution<int>(0, 4)(random)]});
        }
        World world(s, seed);
        world.Run();
        world.CheckTheEnd(false);
    }
}

TEST(RelaySwitchingSimulation, AFrozenPathDeliversNothingGivenUpOn)
{
    // The path freezes for 60 s without a reset: ON, then OFF 20 s later.
    Schedule s;
    s.conditions.pollSeconds = 5;
    s.conditions.freeze = Window{1000ms, 61000ms};
    s.commands = {{1500ms, 5, "ON"}, {21500ms, 5, "OFF"}};
    World world(s, 1);
    world.Run();
    world.CheckTheEnd(false);
    EXPECT_FALSE(world.RelayOn(5)) << "the ON given up on switched the relay after the path came back";
    EXPECT_EQ(world.Carried(5), 0);
    EXPECT_GE(world.Reopens(), 1) << "the silent connection went unnoticed";
    EXPECT_EQ(world.Published(5), false);
    int gaveUp = 0;
    for (const std::string& line : world.Log())
        gaveUp += line.find("gave up switching") != std::string::npos && line.find("relay 5") != std::string::npos;
    EXPECT_EQ(gaveUp, 2) << "each ON / OFF given up on has its line";
}

TEST(RelaySwitchingSimulation, WithoutAPollADeafControllerIsNoticedAndObeyedOnceItListens)
{
    // PollSeconds=0 and a controller that drops every command for 35 s.
    Schedule s;
    s.conditions.pollSeconds = 0;
    s.conditions.deaf = Window{500ms, 35500ms};
    s.commands = {{1000ms, 5, "ON"}, {5000ms, 5, "OFF"}, {10000ms, 6, "ON"}, {50000ms, 5, "ON"}, {52000ms, 6, "ON"}};
    World world(s, 1);
    world.Run();
    world.CheckTheEnd(true);
    EXPECT_TRUE(world.RelayOn(5));
    EXPECT_TRUE(world.RelayOn(6));
}

TEST(RelaySwitchingSimulation, AFloodOfToggleIsNeverFasterThanTheControllerAnswers)
{
    Schedule s;
    s.conditions.minExecution = s.conditions.maxExecution = 50ms;
    for (int k = 0; k < 10000; ++k)
        s.commands.push_back({milliseconds(1000 + k), 5, "TOGGLE"});
    World world(s, 1);
    world.Run();
    world.CheckTheEnd(false);
    EXPECT_EQ(world.MostOnTheirWay(), 1);
    // 10 s of commands, each toggle waiting for the answer to the one before,
    // and the controller takes 50 ms for each.
    EXPECT_LE(world.Carried(5), 10000 / 50 + 1);
    EXPECT_GE(world.Carried(5), 20);
    EXPECT_EQ(world.Published(5), world.RelayOn(5));
}

}  // namespace
}  // namespace homepanel
