// The soak: the real window against simulated controllers that misbehave in
// every way we know of, for a set time, with a user clicking throughout; then
// a well-behaved controller. The panel must come through without an error
// box, a long stall or a growing heap, and then follow the good controller as
// if nothing had happened.
#include <QEventLoop>
#include <QPixmapCache>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <iostream>
#include <random>

#include "widgets/Controls.h"
#include "link/ClientConnection.h"
#include "soak/HeapGauge.h"
#include "soak/RelayClicker.h"
#include "soak/SensorPanelWatch.h"
#include "soak/SimulatorPair.h"
#include "soak/SoakBudget.h"
#include "soak/SoakPhases.h"
#include "soak/SoakReport.h"
#include "support/MessageBoxCatcher.h"
#include "support/Observers.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSeed = 4197;
constexpr auto kClickInterval = 125ms;  // a quick user: eight clicks a second
constexpr auto kLongestAllowedStall = 100ms;
// What is in flight when the heap is measured (lamp pictures, socket buffers,
// per-thread malloc caches) moves the figure by a few hundred KiB from run to
// run; a kilobyte kept per frame or per click would pass this in a minute.
// Smaller leaks of unreachable memory are LeakSanitizer's to find.
constexpr std::size_t kHeapGrowthBound = 1024 * 1024;

constexpr auto kReconnectInterval = 3s;
// A loaded machine and a sanitizer build are slow, never seconds slow.
constexpr auto kSlack = 3s;
constexpr auto kWithinOneReconnect = kReconnectInterval + kSlack;
constexpr auto kReplyDeadline = kSlack;

const QString kRelayConnectedText = QStringLiteral("Relay_Connect OK! ");
const QString kSensorConnectedText = QStringLiteral("COL_Connect OK! ");
const QString kStateReadText = QStringLiteral("Read Relay State OK!");

// Every text a relay acknowledgement or state report writes to panel 1.
bool IsRelayMessage(const QString& text)
{
    static const QRegularExpression relayMessage(QStringLiteral(
        "^(Relay-([1-9]|[12][0-9]|3[0-2]) (ON|OFF) OK!|ALL RELAY in (ON|OFF)!|Read Relay State OK!)$"));
    return relayMessage.match(text).hasMatch();
}

// Qt keeps what it drew for icons in its pixmap cache, up to 10 MB by
// default; every lamp lit is a new icon, so the cache fills for a minute or
// two before it levels off. Emptied before each measurement, it does not count
// as growth.
HeapInUse MeasureHeapBesidesPixmapCache()
{
    QPixmapCache::clear();
    return MeasureHeapInUse();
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
        case CleanClick::AllOn:
            return Child<QPushButton>("Button1");
        case CleanClick::AllOff:
            return Child<QPushButton>("Button2");
        case CleanClick::RandomRelay:
            break;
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
            ADD_FAILURE() << "a message box was shown during \"" << name << "\": " << boxes[m_boxesReported].title.toStdString()
                          << ": " << boxes[m_boxesReported].text.toStdString();
        if (m_segmentStalls.Longest() >= m_longestSegmentStall) {
            m_longestSegmentStall = m_segmentStalls.Longest();
            figures.longestStallDuring = name;
        }
        m_segmentStalls.Restart();
    }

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
    QElapsedTimer runClock;
    runClock.start();
    SoakFigures figures;
    figures.budget = budget->total;

    SimulatorPair sims;
    ASSERT_TRUE(sims.Start(kCleanPhase)) << sims.Errors().join(u'\n').toStdString();
    TForm1& form = StartPanel(WriteIni(EndpointIni(sims.RelayPort(), sims.SensorPort())));
    SensorPanelWatch sensors(form);
    RelayClicker clicker(form, kSeed, kClickInterval);

    // Warm-up with well-behaved controllers, so that what Qt and the panel
    // allocate once is in place before the heap is measured.
    ASSERT_TRUE(WaitFor([&] { return form.RelayConnection()->IsEstablished() && form.SensorConnection()->IsEstablished(); },
                        kWithinOneReconnect));
    clicker.Start();
    m_segmentStalls.Restart();
    RunEventLoopFor(budget->warmUp);
    clicker.Stop();
    EXPECT_TRUE(WaitFor([&] { return Lamps(form) == sims.RelayStates(); }, kReplyDeadline))
        << "the lamps do not follow a well-behaved controller even before the faults";
    figures.heapBefore = MeasureHeapBesidesPixmapCache();
    EndSegment("warm-up", figures);

    // The faults, phase after phase, the user clicking throughout.
    clicker.Start();
    for (int phase = 0; phase < budget->phaseCount; ++phase) {
        const SoakPhase& current = kFaultPhases[static_cast<std::size_t>(phase) % kFaultPhases.size()];
        figures.phasesRun += (phase == 0 ? "" : ", ") + std::string(current.name);
        sims.SwitchTo(current);
        RunEventLoopFor(budget->phaseLength);
        EndSegment(current.name, figures);
    }
    clicker.Stop();

    // The faults stop: a good controller with relays of its own on the same ports.
    StatusHistory history(form.StatusBar1());
    const sim::RelayStateArray pattern = RandomRelayPattern(m_random);
    ASSERT_NO_FATAL_FAILURE(SwitchAndWait(sims, kCleanPhase, pattern));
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

    figures.heapAfter = MeasureHeapBesidesPixmapCache();
    EndSegment(kCleanPhase.name, figures);
    figures.longestStall = m_stalls.Longest();  // the whole soak, window built
    figures.clicks = clicker.Clicks();
    figures.simulators = sims.Totals();
    figures.panelUpdates = sensors.Updates();
    figures.ran = std::chrono::milliseconds(runClock.elapsed());
    PrintSoakReport(std::cout, figures);

    EXPECT_TRUE(m_boxes.Boxes().empty());
    EXPECT_LT(figures.longestStall, kLongestAllowedStall);
    if (figures.heapAfter.measured && figures.heapAfter.bytes > figures.heapBefore.bytes) {
        EXPECT_LE(figures.heapAfter.bytes - figures.heapBefore.bytes, kHeapGrowthBound);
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
