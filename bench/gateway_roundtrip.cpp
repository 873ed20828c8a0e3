// End-to-end figures of homepanel-gateway on loopback, against a private
// mosquitto started here on a free port:
//  - controller acknowledgement -> state message at an MQTT subscriber,
//  - command message -> bytes at the controller,
//    both as p50 / p99 / max over many round trips against a fake controller
//    that timestamps what it sends and receives;
//  - resident memory of the gateway;
//  - the gateway's CPU use while controller-sim pushes a frame every 250 ms.
//
//   gateway_bench [--round-trips N] [--cpu-seconds S]
//
// Processes started here (mosquitto, the gateway, controller-sim) are stopped
// by their own ids before it ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// kStepDeadline bounds each wait for a reply or message and the grace between SIGTERM and SIGKILL;
// kStartDeadline bounds the wait for a started process to accept connections.
constexpr auto kStepDeadline = 5s;
constexpr auto kStartDeadline = 15s;
// Each test makes kWarmUpRoundTrips plus the requested number of round trips; the latencies of
// these first ones are discarded.
constexpr int kWarmUpRoundTrips = 100;
// Written into the gateway's INI as BaseTopic and used to build every topic the subscriber matches
// against.
constexpr std::string_view kBase = "bench";

// Every failure becomes an exception caught in main, which prints it and returns 1; unwinding runs
// the destructors that stop the children and remove the scratch folder.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// ---------------------------------------------------------------- processes

class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& log)
    {
        m_pid = fork();
        if (m_pid < 0)
            Fail("fork failed");
        if (m_pid == 0) {
            // If the log cannot be opened, the child keeps the parent's stdout and stderr.
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            std::vector<char*> argv;
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            // execv does no PATH search, so args[0] must be a path to the program; if exec fails,
            // _exit leaves without running the destructors copied from the parent.
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }

    // Sends SIGTERM, polls every 10 ms for up to kStepDeadline, then sends SIGKILL and waits
    // without WNOHANG, so the child is always reaped; setting m_pid to -1 makes a later Stop, such
    // as the destructor's, do nothing.
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const auto deadline = SteadyClock::now() + kStepDeadline;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (SteadyClock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
    }

    // A child that has exited is reaped by this call; later calls also report false because
    // waitpid then fails for that pid.
    bool Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// cpuSeconds is summed over all threads; rssKiB and peakRssKiB come from VmRSS and VmHWM, in the
// KiB that /proc reports.
struct ProcessUse {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long peakRssKiB = 0;
};

// CPU time from the scheduler's own nanosecond count of every thread, not
// the 10 ms ticks of /proc/<pid>/stat, which are too coarse for a process
// that is idle nearly all the time.
double CpuSeconds(pid_t pid)
{
    // The first field of each thread's schedstat is its time on CPU in nanoseconds; a thread whose
    // file cannot be read adds nothing, and a vanished process sets error and yields 0.
    double nanoseconds = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        if (schedstat >> onCpu)
            nanoseconds += onCpu;
    }
    return nanoseconds / 1e9;
}

ProcessUse ReadProcessUse(pid_t pid)
{
    ProcessUse use;
    use.cpuSeconds = CpuSeconds(pid);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // A line reads like "VmRSS:    1234 kB"; stol on the text after the six-character prefix skips
    // the spaces and stops at " kB", giving 1234.
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            use.rssKiB = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:"))
            use.peakRssKiB = std::stol(line.substr(6));
    }
    return use;
}

// ---------------------------------------------------------------- sockets

int ListenOnLoopback(std::uint16_t& port)
{
    // Port 0 lets the kernel choose; the chosen number goes back to the caller through the port
    // reference.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        Fail("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The listener is closed at once, so the process started next can bind the number it reported.
std::uint16_t FreePort()
{
    std::uint16_t port = 0;
    close(ListenOnLoopback(port));
    return port;
}

// One blocking connect attempt; success means something accepts on the port, and the socket is
// closed straight away.
bool CanConnect(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A started child binds its port some time after fork, so the port is tried every 20 ms for up to
// kStartDeadline.
void WaitUntilListening(std::uint16_t port, const char* what)
{
    const auto deadline = SteadyClock::now() + kStartDeadline;
    while (!CanConnect(port)) {
        if (SteadyClock::now() > deadline)
            Fail(std::string(what) + " does not listen on port " + std::to_string(port));
        std::this_thread::sleep_for(20ms);
    }
}

// Returns -1 when nothing arrives within the deadline or poll fails, so callers simply try again;
// TCP_NODELAY lets the small replies leave at once.
int AcceptWithin(int listener, std::chrono::milliseconds deadline)
{
    pollfd watched{listener, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(deadline.count())) != 1)
        return -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---------------------------------------------------------------- fake controller

// Takes the gateway's two connections, answers the state query with "all off"
// and timestamps the moment each received chunk arrived.
class FakeController {
public:
    // Both listeners are bound before the thread starts, so their ports are known as soon as the
    // constructor returns.
    FakeController()
    {
        m_relayListener = ListenOnLoopback(m_relayPort);
        m_sensorListener = ListenOnLoopback(m_sensorPort);
        m_thread = std::thread([this] { Run(); });
    }
    // m_stop ends Run within one 50 ms poll; the join comes before closing, so the thread never
    // touches a closed descriptor.
    ~FakeController()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : {m_relay.load(), m_sensor.load(), m_relayListener, m_sensorListener})
            if (fd >= 0)
                close(fd);
    }

    std::uint16_t RelayPort() const { return m_relayPort; }
    std::uint16_t SensorPort() const { return m_sensorPort; }

    // Writes on the relay connection from the calling thread; a short or failed write ends the
    // bench.
    void Send(std::string_view bytes)
    {
        if (send(m_relay.load(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            Fail("fake controller: send failed");
    }

    // The arrival time of the chunk that completed `text`; the received bytes
    // up to its end are consumed.
    SteadyClock::time_point WaitForText(std::string_view text)
    {
        // The predicate runs under the lock on every wake and keeps the match position; erasing up
        // to the end of the match means a second wait for the same text needs a fresh copy.
        std::unique_lock lock(m_mutex);
        std::size_t found = std::string::npos;
        if (!m_changed.wait_for(lock, kStepDeadline,
                                [&] { return (found = m_received.find(text)) != std::string::npos; }))
            Fail("fake controller: '" + std::string(text) + "' never arrived");
        m_received.erase(0, found + text.size());
        return m_lastArrival;
    }

private:
    void Run()
    {
        // Alternates 50 ms waits on each listener until both the relay and the sensor connections
        // are in, or a stop is asked for.
        while (!m_stop && (m_relay < 0 || m_sensor < 0)) {
            if (m_relay < 0)
                m_relay = AcceptWithin(m_relayListener, 50ms);
            if (m_sensor < 0)
                m_sensor = AcceptWithin(m_sensorListener, 50ms);
        }
        char buffer[4096];
        // Only the relay connection is read; the sensor connection is held open. The arrival time
        // is taken right after recv, before the lock, so waiting for the mutex does not add to it;
        // a close by the peer or an error ends the loop.
        while (!m_stop) {
            pollfd watched{m_relay, POLLIN, 0};
            if (poll(&watched, 1, 50) != 1)
                continue;
            const ssize_t count = recv(m_relay, buffer, sizeof buffer, 0);
            const auto arrival = SteadyClock::now();
            if (count <= 0)
                break;
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(count));
            m_lastArrival = arrival;
            m_changed.notify_all();
        }
    }

    std::uint16_t m_relayPort = 0;
    std::uint16_t m_sensorPort = 0;
    int m_relayListener = -1;
    int m_sensorListener = -1;
    std::atomic<int> m_relay{-1};
    std::atomic<int> m_sensor{-1};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_received;
    SteadyClock::time_point m_lastArrival;
    std::thread m_thread;
};

// ---------------------------------------------------------------- MQTT client

struct Message {
    std::string topic;
    std::string payload;
    SteadyClock::time_point arrival;
};

// A subscriber to everything under the base topic, also used to publish
// commands. libmosquitto's own network thread delivers into a queue.
class MqttClient {
public:
    explicit MqttClient(std::uint16_t port)
    {
        mosquitto_lib_init();
        // Clean session, with this object as user data so the captureless callback can reach
        // Receive.
        m_client = mosquitto_new("gateway-bench", true, this);
        // The stand-in for the hub sends a command right after acknowledging a
        // state; without this, Nagle would hold the command for the broker's
        // delayed ACK (40 ms) and the figure would be the bench's, not the gateway's.
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* self, const mosquitto_message* message) {
            static_cast<MqttClient*>(self)->Receive(message);
        });
        // Keep-alive of 30 s; mosquitto_loop_start starts libmosquitto's network thread, which is
        // the thread that calls Receive.
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            Fail("cannot connect to the broker");
        mosquitto_loop_start(m_client);
        // States and availability only, as a hub subscribes: a copy of our own
        // commands would put an extra PUBACK on the wire before each next
        // command, and Nagle would hold that command for the broker's delayed ACK.
        for (const char* pattern : {"/+/+/state", "/+/status"}) {
            // Gives "bench/+/+/state" and "bench/+/status", subscribed at QoS 1.
            const std::string topic = std::string(kBase) + pattern;
            mosquitto_subscribe(m_client, nullptr, topic.c_str(), 1);
        }
    }
    // Disconnecting first lets the network thread end by itself, so loop_stop need not force it.
    ~MqttClient()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
        mosquitto_lib_cleanup();
    }

    // QoS 1, not retained.
    void Publish(const std::string& topic, std::string_view payload)
    {
        if (mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              false) != MOSQ_ERR_SUCCESS)
            Fail("publish failed");
    }

    // Skips other messages; the arrival time of the first that matches.
    SteadyClock::time_point WaitFor(const std::string& topic, std::string_view payload)
    {
        // The deadline is fixed once, so repeated wakes by other messages cannot stretch the wait
        // past kStepDeadline; messages before the match are dropped and no later WaitFor sees
        // them.
        std::unique_lock lock(m_mutex);
        const auto deadline = SteadyClock::now() + kStepDeadline;
        while (true) {
            while (!m_messages.empty()) {
                Message message = std::move(m_messages.front());
                m_messages.pop_front();
                if (message.topic == topic && message.payload == payload)
                    return message.arrival;
            }
            // A timeout with messages still queued loops once more to check them before failing.
            if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout && m_messages.empty())
                Fail("no '" + std::string(payload) + "' on " + topic);
        }
    }

    // Returns the messages counted since the last call and clears the queue, so each phase starts
    // with nothing left over.
    std::size_t TakeCount()
    {
        std::lock_guard lock(m_mutex);
        const std::size_t count = m_count;
        m_count = 0;
        m_messages.clear();
        return count;
    }

private:
    // Runs on libmosquitto's network thread; arrival is stamped before taking the lock.
    void Receive(const mosquitto_message* message)
    {
        const auto arrival = SteadyClock::now();
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_messages.push_back(
            {message->topic,
             std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
             arrival});
        m_arrived.notify_all();
    }

    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Message> m_messages;
    std::size_t m_count = 0;
};

// ---------------------------------------------------------------- set-up

class Scratch {
public:
    // mkdtemp creates a unique folder and writes its name over the XXXXXX; the variable set by
    // setenv is inherited by every child forked afterwards.
    Scratch()
    {
        char pattern[] = "/tmp/gateway-bench-XXXXXX";
        if (!mkdtemp(pattern))
            Fail("mkdtemp failed");
        m_path = pattern;
        // The gateway's record of published topics stays in here, not in the user's state folder.
        setenv("STATE_DIRECTORY", (m_path / "state").c_str(), 1);
    }
    // Errors are ignored so the destructor never throws.
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read by anyone.
    std::ofstream(path) << text;
}

std::unique_ptr<Child> StartBroker(const Scratch& scratch, std::uint16_t port)
{
    const fs::path config = scratch.Path() / "mosquitto.conf";
    WriteFile(config, "listener " + std::to_string(port) +
                          " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n"
                          // The same for the broker's own sends; see MqttClient.
                          "set_tcp_nodelay true\n");
    auto broker = std::make_unique<Child>(std::vector<std::string>{MOSQUITTO_EXE, "-c", config.string()},
                                          scratch.Path() / "mosquitto.log");
    WaitUntilListening(port, "mosquitto");
    return broker;
}

// The INI and log are named after name, so the latency and CPU runs keep separate files; the two
// controller addresses go to the relay and sensor ports given.
std::unique_ptr<Child> StartGateway(const Scratch& scratch, std::uint16_t brokerPort, std::uint16_t relayPort,
                                    std::uint16_t sensorPort, const char* name)
{
    const fs::path ini = scratch.Path() / (std::string(name) + ".INI");
    WriteFile(ini, "[NetWork_Config]\nIP=127.0.0.1\nPort=" + std::to_string(relayPort) +
                       "\nCOL_IP=127.0.0.1\nCOL_Port=" + std::to_string(sensorPort) +
                       "\n[MQTT_Config]\nHost=127.0.0.1\nPort=" + std::to_string(brokerPort) + "\nClientId=" + name +
                       "\nBaseTopic=" + std::string(kBase) + "\nPollSeconds=0\n");
    return std::make_unique<Child>(std::vector<std::string>{GATEWAY_EXE, "--config", ini.string()},
                                   scratch.Path() / (std::string(name) + ".log"));
}

// ---------------------------------------------------------------- figures

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};

// Nearest rank with rounding; the input must not be empty. With 1000 samples p50 takes index
// 0.5·999+0.5 = 500 and p99 takes index 0.99·999+0.5 = 989.51, truncated to 989.
Spread SpreadOf(std::vector<double> microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double fraction) {
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size() - 1) + 0.5);
        return microseconds[index];
    };
    return {at(0.50), at(0.99), microseconds.back()};
}

double Microseconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// For example RelayTopic(7, "state") gives "bench/relay/7/state".
std::string RelayTopic(int relay, const char* leaf)
{
    return std::string(kBase) + "/relay/" + std::to_string(relay) + "/" + leaf;
}

// on: the relays' states as the gateway last heard them, element 0 unused.
std::vector<double> AcknowledgementToState(FakeController& controller, MqttClient& mqtt, int roundTrips,
                                           std::vector<bool>& on)
{
    // Relays cycle 1 to 32 (k = 33 gives relay 2); each step flips the stored state and sends the
    // controller's unprompted reply, such as "RELAY-KEY-255,2,1,OK", timing from just before Send
    // to the subscriber's arrival of the matching ON or OFF.
    std::vector<double> latencies;
    for (int k = 0; k < kWarmUpRoundTrips + roundTrips; ++k) {
        const int relay = k % 32 + 1;
        on[relay] = !on[relay];
        const std::string reply = "RELAY-KEY-255," + std::to_string(relay) + (on[relay] ? ",1,OK" : ",0,OK");
        const auto sent = SteadyClock::now();
        controller.Send(reply);
        const auto arrived = mqtt.WaitFor(RelayTopic(relay, "state"), on[relay] ? "ON" : "OFF");
        if (k >= kWarmUpRoundTrips)
            latencies.push_back(Microseconds(arrived - sent));
    }
    return latencies;
}

// The fake answers each command as the controller does, after taking its
// arrival time, so the connection carries what it carries in real use.
struct CommandLatencies {
    std::vector<double> toController;  // command message -> bytes at the controller
    std::vector<double> toState;       // command message -> confirmed state at the subscriber
};

CommandLatencies CommandToBytes(FakeController& controller, MqttClient& mqtt, int roundTrips, std::vector<bool>& on)
{
    CommandLatencies latencies;
    // Each TOGGLE is timed twice: to the command text at the fake and to the confirmed state at
    // the subscriber. on carries over from the first test, so the expected states match what the
    // gateway last published.
    for (int k = 0; k < kWarmUpRoundTrips + roundTrips; ++k) {
        const int relay = k % 32 + 1;
        const auto sent = SteadyClock::now();
        mqtt.Publish(RelayTopic(relay, "set"), "TOGGLE");
        const auto arrived = controller.WaitForText("RELAY-KEY-255," + std::to_string(relay) + ",1");
        on[relay] = !on[relay];
        controller.Send("RELAY-KEY-255," + std::to_string(relay) + (on[relay] ? ",1,OK" : ",0,OK"));
        const auto confirmed = mqtt.WaitFor(RelayTopic(relay, "state"), on[relay] ? "ON" : "OFF");
        if (k >= kWarmUpRoundTrips) {
            latencies.toController.push_back(Microseconds(arrived - sent));
            latencies.toState.push_back(Microseconds(confirmed - sent));
        }
    }
    return latencies;
}

void PrintSpread(const char* what, const Spread& spread, int count)
{
    std::printf("| %s | %.0f µs | %.0f µs | %.0f µs | %d |\n", what, spread.p50, spread.p99, spread.max, count);
}

// A fresh scratch folder, free port and broker serve both phases; the subscriber stays connected
// across them.
int Run(int roundTrips, int cpuSeconds)
{
    Scratch scratch;
    const std::uint16_t brokerPort = FreePort();
    auto broker = StartBroker(scratch, brokerPort);
    MqttClient mqtt(brokerPort);

    // Latency against the fake controller.
    ProcessUse afterRoundTrips;
    // The block ends both the gateway and the fake before the CPU run; the gateway, declared
    // later, is stopped first.
    Spread toState, toController, commandToState;
    {
        FakeController controller;
        auto gateway = StartGateway(scratch, brokerPort, controller.RelayPort(), controller.SensorPort(), "latency");
        // The gateway's first request on the relay connection is the state query; relay 32's OFF
        // state is awaited as the sign that the answer was published.
        controller.WaitForText("RELAY-STATE-255");
        controller.Send("RELAY-STATE-255,0,0,0,0,OK");
        mqtt.WaitFor(RelayTopic(32, "state"), "OFF");
        // 33 entries so relay numbers index directly, with element 0 unused.
        std::vector<bool> on(33, false);  // the report above: all off
        toState = SpreadOf(AcknowledgementToState(controller, mqtt, roundTrips, on));
        const CommandLatencies commands = CommandToBytes(controller, mqtt, roundTrips, on);
        toController = SpreadOf(commands.toController);
        commandToState = SpreadOf(commands.toState);
        afterRoundTrips = ReadProcessUse(gateway->Pid());
        if (!gateway->Running())
            Fail("the gateway ended during the round trips");
    }
    // Drops the count and queued messages left from the latency phase.
    mqtt.TakeCount();

    // CPU and memory against controller-sim's default frames.
    const std::uint16_t simPort = FreePort();
    // controller-sim serves both connections on one port.
    Child sim({CONTROLLER_SIM_EXE, "--port", std::to_string(simPort)}, scratch.Path() / "controller-sim.log");
    WaitUntilListening(simPort, "controller-sim");
    auto gateway = StartGateway(scratch, brokerPort, simPort, simPort, "cpu");
    // The sensor side reporting online is taken as the gateway being ready.
    mqtt.WaitFor(std::string(kBase) + "/sensor/status", "online");
    std::this_thread::sleep_for(3s);  // past start-up and the first burst of values
    // Reset again after the settling sleep, so messages per second cover only the measured window.
    mqtt.TakeCount();
    const ProcessUse before = ReadProcessUse(gateway->Pid());
    const auto start = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(cpuSeconds));
    const ProcessUse after = ReadProcessUse(gateway->Pid());
    // Wall time is measured rather than taken from cpuSeconds, since the sleep can overrun; for
    // example 0.06 s of CPU over 60 s prints 0.100 %.
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const std::size_t messages = mqtt.TakeCount();
    if (!gateway->Running())
        Fail("the gateway ended during the CPU run");

    std::printf("| what | p50 | p99 | max | round trips |\n|---|---|---|---|---|\n");
    PrintSpread("controller acknowledgement -> state message at a subscriber", toState, roundTrips);
    PrintSpread("command message -> bytes at the controller", toController, roundTrips);
    PrintSpread("command message -> confirmed state at the subscriber (controller answers at once)", commandToState,
                roundTrips);
    std::printf("\nRSS after the round trips: %ld KiB (peak %ld KiB)\n", afterRoundTrips.rssKiB,
                afterRoundTrips.peakRssKiB);
    std::printf("RSS with controller-sim frames: %ld KiB (peak %ld KiB)\n", after.rssKiB, after.peakRssKiB);
    std::printf(
        "CPU with a frame every 250 ms: %.3f %% of a core over %.0f s (%.3f s of CPU), %.1f messages/s published\n",
        100.0 * (after.cpuSeconds - before.cpuSeconds) / wall, wall, after.cpuSeconds - before.cpuSeconds,
        static_cast<double>(messages) / wall);
    return 0;
}

// Rejects empty text, trailing characters, zero, negatives and anything over a million, exiting
// with 2 like the usage error.
int PositiveArgument(const char* text, const char* name)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 1'000'000) {
        std::fprintf(stderr, "gateway_bench: %s must be a whole number above 0, not '%s'\n", name, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv)
{
    int roundTrips = 1000;
    int cpuSeconds = 60;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        // An option given without its value falls through to the usage message.
        if (arg == "--round-trips" && k + 1 < argc)
            roundTrips = PositiveArgument(argv[++k], "--round-trips");
        else if (arg == "--cpu-seconds" && k + 1 < argc)
            cpuSeconds = PositiveArgument(argv[++k], "--cpu-seconds");
        else {
            std::fprintf(stderr, "usage: gateway_bench [--round-trips N] [--cpu-seconds S]\n");
            return 2;
        }
    }
    // Ignoring SIGPIPE makes a write to a closed socket return an error instead of ending the
    // bench.
    signal(SIGPIPE, SIG_IGN);
    try {
        return Run(roundTrips, cpuSeconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gateway_bench: %s\n", error.what());
        return 1;
    }
}
