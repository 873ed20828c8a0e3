// The soak: the real window against simulated controllers that misbehave in
// every way we know of, for a set time, with a user clicking throughout; then
// a well-behaved controller. The panel must come through without an error
// box, a long stall or a growing heap, and then follow the good controller as
// if nothing had happened.
#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <iostream>
#include <random>

#include "link/ClientConnection.h"
#include "soak/HeapTrend.h"
#include "soak/RelayClicker.h"
#include "soak/SensorPanelWatch.h"
#include "soak/SimProcess.h"
#include "soak/SimulatorPair.h"
#include "soak/SoakBudget.h"
#include "soak/SoakPhases.h"
#include "soak/SoakReport.h"
#include "support/HeapGauge.h"
#include "support/MessageBoxCatcher.h"
#include "support/Observers.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"
#include <fstream>

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSeed = 4197;
constexpr auto kClickInterval = 125ms;  // a quick user: eight clicks a second
// A leak of 10 KiB a minute must fail the default run. The heap is measured
// at checkpoints in the same quiet state each time, where a healthy panel's
// figure stays within a few KiB; what moves it most is whether Qt has one or
// two name lookup threads alive just then (some 15 KiB apart). A line through
// ten checkpoints of a healthy run rises well under this; a planted leak of
// 10 KiB a minute measured +11 KiB/min.
constexpr double kHeapRateBound = 6 * 1024.0;  // bytes a minute
constexpr std::uint64_t kFewestCheckpoints = 5;
// However the checkpoints scatter, the last may not stand this far above the first.
constexpr std::size_t kHeapGrowthBound = 1024 * 1024;
// At a checkpoint: the time the panel gets to finish what is in flight, then
// the readings whose lowest counts.
constexpr auto kSettleTime = 300ms;
constexpr int kCheckpointReadings = 10;
constexpr auto kCheckpointReadingInterval = 50ms;
// Set to a file path to keep each checkpoint's figure, with the phase before it.
constexpr const char* kHeapLogVariable = "HOMEPANEL_SOAK_HEAP_LOG";

constexpr auto kReconnectInterval = 3s;
// A loaded machine and a sanitizer build are slow, never seconds slow.
constexpr auto kSlack = 3s;
constexpr auto kWithinOneReconnect = kReconnectInterval + kSlack;
constexpr auto kReplyDeadline = kSlack;

const QString kRelayConnectedText = QStringLiteral("Relay_Connect OK! ");
const QString kSensorConnectedText = QStringLiteral("COL_Connect OK! ");
const QString kStateReadText = QStringLiteral("Read Relay State OK!");
const QString kAllOffText = QStringLiteral("ALL RELAY in OFF!");

// Every text a relay acknowledgement or state report writes to panel 1.
bool IsRelayMessage(const QString& text)
{
    static const QRegularExpression relayMessage(
        QStringLiteral("^(Relay-([1-9]|[12][0-9]|3[0-2]) (ON|OFF) OK!|ALL RELAY in (ON|OFF)!|Read Relay State OK!)$"));
    return relayMessage.match(text).hasMatch();
}

// The event loop runs, unhindered, for the given time: the soak's duration.
void RunEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

sim::RelayStateArray Lamps(const TForm1& form)
{
    sim::RelayStateArray lit{};
    for (int relay = 1; relay <= 32; ++relay)
        lit[static_cast<std::size_t>(relay - 1)] = form.RelayButton(relay)->HasGlyph();
    return lit;
}

// Threads of this process now, for the heap log: Qt starts and ends threads
// of its own for name lookups, and each holds heap while it lives.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

sim::RelayStateArray AllLit()
{
    sim::RelayStateArray lit;
    lit.fill(true);
    return lit;
}

sim::RelayStateArray RandomRelayPattern(std::mt19937& random)
{
    std::bernoulli_distribution on(0.5);
    sim::RelayStateArray pattern{};
    for (bool& relay : pattern)
        relay = on(random);
    return pattern;
}

// What the user clicks once the faults have stopped: every kind of command,
// ending in a mixed state.
enum class CleanClick { AllOn, AllOff, RandomRelay };
constexpr std::array kCleanClicks{CleanClick::AllOn,       CleanClick::RandomRelay, CleanClick::RandomRelay,
                                  CleanClick::AllOff,      CleanClick::RandomRelay, CleanClick::RandomRelay,
                                  CleanClick::RandomRelay, CleanClick::RandomRelay, CleanClick::RandomRelay};

class Soak : public PanelFixture {
protected:
    QAbstractButton* CleanClickTarget(CleanClick click)
    {
        switch (click) {
        case CleanClick::AllOn: return Child<QPushButton>("Button1");
        case CleanClick::AllOff: return Child<QPushButton>("Button2");
        case CleanClick::RandomRelay: break;
        }
        std::uniform_int_distribution<int> relay(1, 32);
        return m_form->RelayButton(relay(m_random));
    }

    // Replaces both simulators and waits until the new ones listen.
    void SwitchAndWait(SimulatorPair& sims, const SoakPhase& phase, const sim::RelayStateArray& relays)
    {
        const int done = sims.SwitchesDone();
        sims.SwitchTo(phase, relays);
        ASSERT_TRUE(WaitFor([&] { return sims.SwitchesDone() > done; }, kWithinOneReconnect));
        ASSERT_TRUE(sims.Errors().isEmpty()) << sims.Errors().join(u'\n').toStdString();
    }

    // Notes the longest stall of the part of the soak that just ended, to
    // tell where the longest of all happened, and fails on each message box
    // it showed: one would mean an error escaped a handler.
    void EndSegment(const char* name, SoakFigures& figures)
    {
        const std::vector<ShownBox>& boxes = m_boxes.Boxes();
        for (; m_boxesReported < boxes.size(); ++m_boxesReported)
            ADD_FAILURE() << "a message box was shown during \"" << name
                          << "\": " << boxes[m_boxesReported].title.toStdString() << ": "
                          << boxes[m_boxesReported].text.toStdString();
        if (m_segmentStalls.Longest() >= m_longestSegmentStall) {
            m_longestSegmentStall = m_segmentStalls.Longest();
            figures.longestStallDuring = name;
            figures.longestStallDetail = m_segmentStalls.LongestDetail();
        }
        m_segmentStalls.Restart();
    }

    // Brings the panel to the same quiet state every time (good controllers
    // in place, both connections up again, all relays off, nothing in
    // flight) and adds the heap's lowest reading there to the trend.
    void Checkpoint(SimProcessPair& faulty, const char* after, HeapTrend& trend)
    {
        TForm1& form = *m_form;
        faulty.SwitchTo(kCleanPhase);
        ASSERT_TRUE(WaitFor(
            [&] {
                return faulty.Listening() && faulty.BothAccepted() && form.RelayConnection()->IsEstablished() &&
                       form.SensorConnection()->IsEstablished();
            },
            kWithinOneReconnect))
            << "no connections to the good controllers after \"" << after << "\"";
        // The panel asks for the relay states on every new connection; the
        // answer comes first, so that the ALL OFF reply is the last text.
        ASSERT_TRUE(WaitFor([&] { return form.StatusPanelText(1) == kStateReadText; }, kReplyDeadline))
            << "no state report from the good controller after \"" << after << "\"";
        QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton);  // ALL OFF
        ASSERT_TRUE(
            WaitFor([&] { return Lamps(form) == sim::RelayStateArray{} && form.StatusPanelText(1) == kAllOffText; },
                    kReplyDeadline))
            << "the lamps do not follow a good controller after \"" << after << "\"";
        RunEventLoopFor(kSettleTime);
        const HarnessStep step("measuring the heap");
        HeapInUse lowest = MeasureHeapInUse();
        for (int reading = 1; reading < kCheckpointReadings; ++reading) {
            RunEventLoopFor(kCheckpointReadingInterval);
            const HeapInUse heap = MeasureHeapInUse();
            lowest.bytes = std::min(lowest.bytes, heap.bytes);
        }
        if (!lowest.measured)
            return;
        m_heapSource = lowest.source;
        const double seconds = static_cast<double>(m_runClock.elapsed()) / 1000.0;
        trend.Add(seconds, lowest.bytes);
        if (m_heapLog)
            m_heapLog << seconds << ' ' << lowest.bytes << ' ' << ThreadCount() << ' ' << after << std::endl;
    }

    QElapsedTimer m_runClock;
    const char* m_heapSource = "not measured";
    std::ofstream m_heapLog;
    std::mt19937 m_random{kSeed};
    MessageBoxCatcher m_boxes;
    std::size_t m_boxesReported = 0;
    StallMonitor m_segmentStalls;
    std::chrono::milliseconds m_longestSegmentStall{};
};

TEST_F(Soak, PanelComesThroughAFaultyControllerAndThenFollowsAGoodOne)
{
    std::string budgetError;
    const std::optional<SoakBudget> budget = SoakBudgetFromEnvironment(&budgetError);
    ASSERT_TRUE(budget) << budgetError;
    m_runClock.start();
    if (const QString logPath = qEnvironmentVariable(kHeapLogVariable); !logPath.isEmpty())
        m_heapLog.open(logPath.toStdString(), std::ios::out | std::ios::trunc);
    SoakFigures figures;
    figures.budget = budget->total;

    // The faulty controllers run as processes of their own, so that the heap
    // figures are the panel's alone.
    SimProcessPair faulty;
    faulty.SwitchTo(kCleanPhase);
    ASSERT_TRUE(WaitFor([&] { return faulty.Listening(); }, kWithinOneReconnect))
        << faulty.Errors().join(u'\n').toStdString();
    TForm1& form = StartPanel(WriteIni(EndpointIni(faulty.RelayPort(), faulty.SensorPort())));
    // The fixture's record of every status text would grow with the run; this
    // test keeps its own, from the clean phase on.
    m_history.reset();
    SensorPanelWatch sensors(form);
    RelayClicker clicker(form, kSeed, kClickInterval);
    ASSERT_TRUE(
        WaitFor([&] { return form.RelayConnection()->IsEstablished() && form.SensorConnection()->IsEstablished(); },
                kWithinOneReconnect));

    // Warm-up, so that what Qt and the panel allocate once is in place before
    // the first checkpoint: every lamp lit once (Qt keeps each lamp's icon as
    // drawn, some 300 KiB for all 32), then every fault of the table briefly.
    // The first reconnects and the first meeting with each fault add to the
    // heap once (some 350 KiB in all, most of it in Qt's network code), and
    // never again.
    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);  // ALL ON
    EXPECT_TRUE(WaitFor([&] { return Lamps(form) == AllLit(); }, kReplyDeadline))
        << "the lamps do not follow a well-behaved controller even before the faults";
    clicker.Start();
    m_segmentStalls.Restart();
    for (const SoakPhase& warmUpPhase : kFaultPhases) {
        faulty.SwitchTo(warmUpPhase);
        RunEventLoopFor(budget->warmUp / static_cast<int>(kFaultPhases.size()));
    }
    clicker.Stop();
    HeapTrend heap;
    ASSERT_NO_FATAL_FAILURE(Checkpoint(faulty, "warm-up", heap));
    EndSegment("warm-up", figures);

    // The faults, phase after phase, the user clicking throughout, each phase
    // followed by a checkpoint.
    for (int phase = 0; phase < budget->phaseCount; ++phase) {
        const SoakPhase& current = kFaultPhases[static_cast<std::size_t>(phase) % kFaultPhases.size()];
        figures.phasesRun += (phase == 0 ? "" : ", ") + std::string(current.name);
        faulty.SwitchTo(current);
        clicker.Start();
        RunEventLoopFor(budget->phaseLength);
        clicker.Stop();
        ASSERT_NO_FATAL_FAILURE(Checkpoint(faulty, current.name, heap));
        EndSegment(current.name, figures);
    }
    figures.heap = heap;
    figures.heapSource = m_heapSource;
    faulty.Stop();
    EXPECT_TRUE(faulty.Errors().isEmpty()) << faulty.Errors().join(u'\n').toStdString();

    // The faults stop: a good controller with relays of its own on the same
    // ports, in this process (its part of the heap no longer counts), so that
    // the test can see its relays and frames.
    StatusHistory history(form.StatusBar1());
    const sim::RelayStateArray pattern = RandomRelayPattern(m_random);
    SimulatorPair sims;
    ASSERT_TRUE(sims.Start(kCleanPhase, faulty.RelayPort(), faulty.SensorPort(), pattern))
        << sims.Errors().join(u'\n').toStdString();
    const std::uint64_t framesBeforeClean = sims.Frames().count;

    // The panel queries the state on every new relay connection, so within one
    // reconnect the lamps show the good controller's relays.
    EXPECT_TRUE(WaitFor([&] { return sims.Current().relay.connectionsAccepted >= 1 && Lamps(form) == pattern; },
                        kWithinOneReconnect))
        << "the lamps do not show the relays the controller reported";
    // Its frames are decoded again: each group shows the newest frame of its kind.
    constexpr std::uint64_t kOneFrameOfEachKind = 3;
    EXPECT_TRUE(WaitFor(
        [&] {
            const SentFrames& sent = sims.Frames();
            return sent.count >= framesBeforeClean + kOneFrameOfEachKind && sensors.Shows(sent.digital) &&
                   sensors.Shows(sent.analog) && sensors.Shows(sent.temperature);
        },
        kWithinOneReconnect))
        << "the sensor groups do not show the frames the controller sends";

    // Clicks now reach the controller, and the lamps follow its acknowledgements.
    for (CleanClick click : kCleanClicks) {
        const std::uint64_t repliesBefore = sims.Current().relay.repliesSent;
        QAbstractButton* target = CleanClickTarget(click);
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_TRUE(WaitFor(
            [&] { return sims.Current().relay.repliesSent > repliesBefore && Lamps(form) == sims.RelayStates(); },
            kReplyDeadline))
            << "after a click on " << target->objectName().toStdString();
    }

    // One connection each to the good controller, never dropped; panel 1 has
    // shown only relay messages since its connect text, panel 2 keeps its own.
    const SimTotals clean = sims.Current();
    EXPECT_EQ(clean.relay.connectionsAccepted, 1u);
    EXPECT_EQ(clean.sensor.connectionsAccepted, 1u);
    const QStringList relayTexts = history.Texts(1);
    const qsizetype connectedAt = relayTexts.lastIndexOf(kRelayConnectedText);
    ASSERT_GE(connectedAt, 0) << relayTexts.join(u'|').toStdString();
    const QStringList sinceConnect = relayTexts.mid(connectedAt + 1);
    EXPECT_TRUE(sinceConnect.contains(kStateReadText)) << sinceConnect.join(u'|').toStdString();
    EXPECT_TRUE(std::all_of(sinceConnect.begin(), sinceConnect.end(), IsRelayMessage))
        << sinceConnect.join(u'|').toStdString();
    EXPECT_TRUE(form.StatusPanelText(1) == kRelayConnectedText || IsRelayMessage(form.StatusPanelText(1)))
        << form.StatusPanelText(1).toStdString();
    EXPECT_EQ(form.StatusPanelText(2), kSensorConnectedText);

    EndSegment(kCleanPhase.name, figures);
    figures.longestStall = m_stalls.Longest();  // the whole soak, window built
    figures.longestPanelStall = m_stalls.LongestOfThePanel();
    figures.clicks = clicker.Clicks();
    figures.simulators = faulty.Totals();
    AddTotals(figures.simulators, sims.Totals());
    figures.panelUpdates = sensors.Updates();
    figures.ran = std::chrono::milliseconds(m_runClock.elapsed());
    figures.heapRateBound = kHeapRateBound;
    PrintSoakReport(std::cout, figures);

    EXPECT_TRUE(m_boxes.Boxes().empty());
    // What the test itself does on the window's thread (starting simulator
    // processes, reading figures) is no freeze a user meets: judged is the
    // longest stall without any such step in it.
    EXPECT_LT(figures.longestPanelStall, kLongestAllowedStall);
    if (figures.heap.Count() >= kFewestCheckpoints) {
        EXPECT_LE(figures.heap.SlopeBytesPerMinute(), kHeapRateBound)
            << "the heap grows: a line through the checkpoints rises " << figures.heap.SlopeBytesPerMinute() / 1024.0
            << " KiB a minute";
        if (figures.heap.Last() > figures.heap.First()) {
            EXPECT_LE(figures.heap.Last() - figures.heap.First(), kHeapGrowthBound);
        }
    } else {
        EXPECT_FALSE(MeasureHeapInUse().measured) << "too few checkpoints: " << figures.heap.Count();
    }
    EXPECT_TRUE(sims.Errors().isEmpty()) << sims.Errors().join(u'\n').toStdString();
    // The soak did what it says: many reconnects, faults, commands and frames.
    EXPECT_GT(figures.simulators.relay.connectionsAccepted, static_cast<std::uint64_t>(budget->phaseCount));
    EXPECT_GT(figures.simulators.sensor.connectionsAccepted, static_cast<std::uint64_t>(budget->phaseCount));
    EXPECT_GT(figures.simulators.relay.faultsInjected + figures.simulators.sensor.faultsInjected, 0u);
    EXPECT_GT(figures.simulators.relay.commandsHandled, 0u);
    EXPECT_GT(figures.panelUpdates.Total(), 0u);
}

}  // namespace
}  // namespace homepanel::test
