#pragma once
// Observers for window tests: the texts a status panel went through, and the
// longest time the event loop went without running a 10 ms timer.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "widgets/Controls.h"

namespace homepanel::test {

class StatusHistory : public QObject {
public:
    explicit StatusHistory(StatusBar* bar)
    {
        connect(bar, &StatusBar::panelTextChanged, this,
                [this](int panel, const QString& text) { m_texts[static_cast<std::size_t>(panel)] << text; });
    }
    const QStringList& Texts(int panel) const { return m_texts.at(static_cast<std::size_t>(panel)); }
    void Clear()
    {
        for (auto& list : m_texts)
            list.clear();
    }

private:
    std::array<QStringList, StatusBar::kPanelCount> m_texts;
};

// A stall a test fails on: the window blocked, e.g. on the network, long
// enough for a user to see it freeze (hundreds of milliseconds to seconds).
// A blocked window thread counts in full, so a planted 300 ms block always
// fails it; a busy machine (a parallel build beside the soak) has measured up
// to 151 ms, which it passes with room. How responsive the window is, to the
// millisecond, is measured in bench/, not here.
inline constexpr std::chrono::milliseconds kLongestAllowedStall{250};

// What a test's own code does on the window's thread (starting processes,
// reading figures), named so that a stall can be told apart from the panel's:
// the names of the steps taken since a monitor's last sample go with each
// stall it sees. Every monitor reads the same numbered list.
class HarnessStep {
public:
    explicit HarnessStep(const char* name)
    {
        Steps& steps = All();
        steps.names.push_back(name);
        if (steps.names.size() > kKept)
            steps.names.pop_front();
        ++steps.count;
    }
    static constexpr std::size_t kKept = 64;
    struct Steps {
        std::deque<const char*> names;  // the newest kKept
        std::uint64_t count = 0;        // of all steps ever taken
    };
    static Steps& All()
    {
        thread_local Steps steps;
        return steps;
    }
    // The names of the steps taken after the first `seen`, each once.
    static std::string Since(std::uint64_t seen)
    {
        const Steps& steps = All();
        std::string names;
        const std::uint64_t kept = steps.names.size();
        for (std::uint64_t k = seen > steps.count - kept ? seen - (steps.count - kept) : 0; k < kept; ++k) {
            const std::string name = steps.names[static_cast<std::size_t>(k)];
            if (names.find(name) == std::string::npos)
                names += (names.empty() ? "" : ", ") + name;
        }
        return names;
    }
};

// One stall in detail: its wall time, the part of it the thread ran on a CPU
// (busy) and the part it waited for one (a busy machine); the rest it was
// blocked (a system call, a page fault's I/O).
struct StallDetail {
    std::chrono::microseconds wall{}, onCpu{}, waitingForCpu{};
    std::string harness;  // the test's own steps in it, if any
};

// The longest the event loop went without running a 10 ms timer, less the
// time the thread sat ready but unscheduled (the kernel's run-queue delay), so
// that a busy machine does not count as a blocked loop.
class StallMonitor : public QObject {
public:
    StallMonitor()
    {
        Restart();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { Sample(); });
        m_timer.start(10);
    }
    std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(m_longestNs / 1'000'000); }
    const StallDetail& LongestDetail() const { return m_longest; }
    // The longest with none of the test's own steps in it: the panel's alone.
    std::chrono::milliseconds LongestOfThePanel() const
    {
        return std::chrono::milliseconds(m_longestOfThePanelNs / 1'000'000);
    }
    // Forgets what came before, e.g. the building of the window itself.
    void Restart()
    {
        m_longestNs = 0;
        m_longestOfThePanelNs = 0;
        m_longest = {};
        m_clock.restart();
        m_times = ThreadTimes();
        m_stepsSeen = HarnessStep::All().count;
    }

private:
    struct Times {
        qint64 onCpuNs = 0, waitingNs = 0;
    };

    void Sample()
    {
        const qint64 wallNs = m_clock.nsecsElapsed();
        m_clock.restart();
        const Times times = ThreadTimes();
        const qint64 unscheduledNs = times.waitingNs - m_times.waitingNs;
        const qint64 countedNs = wallNs - unscheduledNs;
        const bool harnessRan = HarnessStep::All().count != m_stepsSeen;
        if (!harnessRan)
            m_longestOfThePanelNs = std::max(m_longestOfThePanelNs, countedNs);
        if (countedNs > m_longestNs) {
            m_longestNs = countedNs;
            m_longest = {std::chrono::microseconds(wallNs / 1000),
                         std::chrono::microseconds((times.onCpuNs - m_times.onCpuNs) / 1000),
                         std::chrono::microseconds(unscheduledNs / 1000),
                         harnessRan ? HarnessStep::Since(m_stepsSeen) : std::string()};
        }
        m_times = times;
        m_stepsSeen = HarnessStep::All().count;
    }

    // This thread's time on a CPU and waiting on a run queue, in nanoseconds
    // (0 where unknown). The file stays open: opening it every 10 ms would
    // cost the window's thread more than the panel itself does.
    Times ThreadTimes()
    {
        if (!m_schedstat.isOpen() && !m_schedstat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {};
        char text[96] = {};
        m_schedstat.seek(0);
        const qint64 length = m_schedstat.read(text, sizeof text - 1);
        if (length <= 0)
            return {};
        const QList<QByteArray> fields = QByteArray(text, length).split(' ');
        if (fields.size() < 2)
            return {};
        return {fields[0].trimmed().toLongLong(), fields[1].trimmed().toLongLong()};
    }

    QFile m_schedstat{QStringLiteral("/proc/thread-self/schedstat")};
    QElapsedTimer m_clock;
    QTimer m_timer;
    Times m_times;
    std::uint64_t m_stepsSeen = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestOfThePanelNs = 0;
    StallDetail m_longest;
};

}  // namespace homepanel::test
