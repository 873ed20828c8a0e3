// Reaction time of the real window, in one process: a controller thread on
// 127.0.0.1 writes an acknowledgement or a sensor frame and notes the moment;
// the window (TForm1 as the program builds it, theme and icon included) reads
// it, and an event filter sees the controls painted. The time counted ends
// when the paint pass that drew the last of them has returned to the loop.
//
//   reaction_bench [--events N] [--lamps DIR]     (QT_QPA_PLATFORM picks the platform)
//
// Prints one line per kind: "reaction <kind> n=… p50_us=… p99_us=… max_us=… misses=…",
// then the same with the time the window's thread sat ready but unscheduled
// taken out ("scheduled"), and the CPU time that thread spent per event
// ("cpu"): on a shared, loaded machine the first is mostly the scheduler's.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <time.h>
#include <vector>

#include "LoopbackController.h"
#include "app/ProgramIcon.h"
#include "app/TForm1.h"
#include "app/Theme.h"
#include "link/ClientConnection.h"
#include "relay/RelayProtocol.h"
#include "sensor/SensorFrame.h"
#include "sensor/SensorFrameEncoder.h"
#include "widgets/Controls.h"

namespace homepanel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUpEvents = 20;  // first paints load fonts and pictures once
constexpr auto kEventDeadline = std::chrono::seconds(2);
constexpr auto kGapBetweenEvents = std::chrono::milliseconds(3);

// Notes when every watched widget has had a paint event that satisfied its
// condition since Arm(), and when that paint pass was over.
class PaintWatcher : public QObject {
public:
    using Condition = std::function<bool(QWidget*)>;

    void Arm(std::vector<QWidget*> widgets, Condition condition)
    {
        for (QWidget* widget : m_widgets)
            widget->removeEventFilter(this);
        m_widgets = std::move(widgets);
        m_pending = m_widgets;
        m_condition = std::move(condition);
        m_done = false;
        for (QWidget* widget : m_widgets)
            widget->installEventFilter(this);
    }
    bool Done() const { return m_done; }
    Clock::time_point DoneAt() const { return m_doneAt; }
    // Runs the event loop until the paint is seen or the deadline passes; the
    // loop sleeps in between as the program's own would.
    void Wait(Clock::duration deadline)
    {
        if (m_done)
            return;
        QEventLoop loop;
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(deadline), &loop, &QEventLoop::quit);
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_pending.empty()) {
            auto* widget = static_cast<QWidget*>(watched);
            const auto it = std::find(m_pending.begin(), m_pending.end(), widget);
            if (it != m_pending.end() && m_condition(widget)) {
                m_pending.erase(it);
                if (m_pending.empty())
                    QMetaObject::invokeMethod(
                        this, [this] { Finish(); }, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Finish()
    {
        m_doneAt = Clock::now();
        m_done = true;
        if (m_loop != nullptr)
            m_loop->quit();
    }

    std::vector<QWidget*> m_widgets;
    std::vector<QWidget*> m_pending;
    Condition m_condition;
    bool m_done = false;
    Clock::time_point m_doneAt;
    QEventLoop* m_loop = nullptr;
};

void RunLoopUntil(const std::function<bool()>& condition, Clock::duration deadline)
{
    const auto end = Clock::now() + deadline;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || Clock::now() >= end)
            loop.quit();
    });
    poll.start(10);
    if (!condition())
        loop.exec();
}

void Pause(std::chrono::milliseconds gap)
{
    QEventLoop loop;
    QTimer::singleShot(gap, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Nanoseconds this thread has waited on a run queue so far (0 where unknown).
long long RunQueueDelayNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long onCpu = 0;
    long long waiting = 0;
    stat >> onCpu >> waiting;
    return waiting;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

long long ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Series {
    const char* kind;
    std::vector<double> micros;
    std::vector<double> scheduledMicros;
    std::vector<double> cpuMicros;
    int misses = 0;

    void Print() const
    {
        PrintOne(kind, "", micros);
        PrintOne(kind, "-scheduled", scheduledMicros);
        PrintOne(kind, "-cpu", cpuMicros);
    }

    void PrintOne(const char* name, const char* suffix, const std::vector<double>& values) const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) {
            if (sorted.empty())
                return 0.0;
            const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
            return sorted[std::min(index, sorted.size() - 1)];
        };
        std::printf("reaction %s%s n=%zu p50_us=%.0f p99_us=%.0f max_us=%.0f misses=%d\n", name, suffix, sorted.size(),
                    at(0.5), at(0.99), sorted.empty() ? 0.0 : sorted.back(), misses);
        std::fflush(stdout);
    }
};

// Sends, waits for the paint, and records the time unless it is a warm-up event.
void Measure(Series& series, bool counted, LoopbackController& controller, PaintWatcher& watcher,
             std::vector<QWidget*> widgets, PaintWatcher::Condition condition, std::string bytes)
{
    watcher.Arm(std::move(widgets), std::move(condition));
    const long long waitedBefore = RunQueueDelayNs();
    const long long cpuBefore = ThreadCpuNs();
    controller.Send(std::move(bytes));
    watcher.Wait(kEventDeadline);
    const long long cpu = ThreadCpuNs() - cpuBefore;
    const long long waited = RunQueueDelayNs() - waitedBefore;
    if (!counted)
        return;
    if (!watcher.Done()) {
        ++series.misses;
        return;
    }
    const auto sent = Clock::time_point(controller.LastSendTime());
    const double micros = std::chrono::duration<double, std::micro>(watcher.DoneAt() - sent).count();
    series.micros.push_back(micros);
    series.scheduledMicros.push_back(std::max(0.0, micros - static_cast<double>(waited) / 1000.0));
    series.cpuMicros.push_back(static_cast<double>(cpu) / 1000.0);
}

template <typename T>
std::vector<QWidget*> BoundChildren(QWidget* group, int channels)
{
    std::vector<QWidget*> found;
    for (T* child : group->findChildren<T*>(Qt::FindDirectChildrenOnly))
        if (TagOf(child) >= 1 && TagOf(child) <= channels)
            found.push_back(child);
    return found;
}

int Run(int events, const QString& lampDir)
{
    QTemporaryDir work;
    const QString ini = work.filePath(QStringLiteral("panel.INI"));
    LoopbackController relay;
    LoopbackController sensor;
    {
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QStringLiteral("[NetWork_Config]\nIP=127.0.0.1\nPort=%1\nCOL_IP=127.0.0.1\nCOL_Port=%2\n")
                       .arg(relay.Port())
                       .arg(sensor.Port())
                       .toUtf8());
    }
    // The lamp pictures are read from the current folder, as the program does.
    if (!QDir::setCurrent(lampDir)) {
        std::fprintf(stderr, "reaction_bench: no lamp pictures in %s\n", qPrintable(lampDir));
        return 1;
    }

    qApp->setWindowIcon(ProgramIcon());
    if (!TrySetStyle(*qApp))
        return 1;
    TForm1 form(ini.toStdString());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    RunLoopUntil(
        [&] {
            return relay.HasPeer() && sensor.HasPeer() && form.RelayConnection()->IsEstablished() &&
                   form.SensorConnection()->IsEstablished();
        },
        std::chrono::seconds(10));
    if (!form.RelayConnection()->IsEstablished() || !form.SensorConnection()->IsEstablished()) {
        std::fprintf(stderr, "reaction_bench: the window did not connect\n");
        return 1;
    }
    // Past the state query the window sends a second after it was built.
    Pause(std::chrono::milliseconds(1200));

    PaintWatcher watcher;
    const long residentBeforeLamps = ResidentKiB();
    Series lit{"lamp-lit", {}, {}, {}};
    Series unlit{"lamp-unlit", {}, {}, {}};
    Series analog{"analog-frame", {}, {}, {}};
    for (int i = 0; i < events + kWarmUpEvents; ++i) {
        const bool counted = i >= kWarmUpEvents;
        const int number = i % kLastRelay + 1;
        QWidget* button = form.RelayButton(number);
        Measure(
            lit, counted, relay, watcher, {button}, [](QWidget* w) { return static_cast<SpeedButton*>(w)->HasGlyph(); },
            RelayAcknowledgement(RelayReplyForm::Key, number, LampState::Lit));
        Pause(kGapBetweenEvents);
        Measure(
            unlit, counted, relay, watcher, {button},
            [](QWidget* w) { return !static_cast<SpeedButton*>(w)->HasGlyph(); },
            RelayAcknowledgement(RelayReplyForm::Key, number, LampState::Unlit));
        Pause(kGapBetweenEvents);
    }
    // Every lighting reads the picture anew; what that leaves behind shows here.
    std::printf("resident lamps before_kb=%ld after_kb=%ld lightings=%d\n", residentBeforeLamps, ResidentKiB(),
                events + kWarmUpEvents);
    auto* analogGroup = form.findChild<QGroupBox*>(QStringLiteral("GroupBox3"));
    std::vector<QWidget*> readings = BoundChildren<QProgressBar>(analogGroup, kAnalogChannelCount);
    for (QWidget* label : BoundChildren<QLabel>(analogGroup, kAnalogChannelCount))
        readings.push_back(label);
    if (readings.size() != 2 * kAnalogChannelCount) {
        std::fprintf(stderr, "reaction_bench: found %zu analog controls\n", readings.size());
        return 1;
    }
    for (int i = 0; i < events + kWarmUpEvents; ++i) {
        // Every bar and every label changes from one frame to the next.
        AnalogInputRecord record;
        record.volts.fill(i % 2 == 0 ? 1.2f : 3.7f);
        Measure(
            analog, i >= kWarmUpEvents, sensor, watcher, readings, [](QWidget*) { return true; },
            EncodeSensorFrame(record));
        Pause(kGapBetweenEvents);
    }
    lit.Print();
    unlit.Print();
    analog.Print();
    return lit.misses + unlit.misses + analog.misses == 0 ? 0 : 2;
}

}  // namespace
}  // namespace homepanel::bench

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int events = 1000;
    QString lampDir = QStringLiteral(LAMP_DIR);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--events"))
            events = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--lamps"))
            lampDir = args[i + 1];
    }
    return homepanel::bench::Run(std::max(events, 1), lampDir);
}
