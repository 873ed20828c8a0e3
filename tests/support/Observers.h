#pragma once
// Observers for window tests: the texts a status panel went through, and the
// longest time the event loop went without running a 10 ms timer.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>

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
    // Forgets what came before, e.g. the building of the window itself.
    void Restart()
    {
        m_longestNs = 0;
        m_clock.restart();
        m_runDelayNs = RunQueueDelayNs();
    }

private:
    void Sample()
    {
        const qint64 wallNs = m_clock.nsecsElapsed();
        m_clock.restart();
        const qint64 runDelayNs = RunQueueDelayNs();
        const qint64 unscheduledNs = runDelayNs - m_runDelayNs;
        m_runDelayNs = runDelayNs;
        m_longestNs = std::max(m_longestNs, wallNs - unscheduledNs);
    }

    // Nanoseconds this thread has waited on a run queue (0 where unknown).
    // The file stays open: opening it every 10 ms would cost the window's
    // thread more than the panel itself does.
    qint64 RunQueueDelayNs()
    {
        if (!m_schedstat.isOpen() && !m_schedstat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return 0;
        char text[96] = {};
        m_schedstat.seek(0);
        const qint64 length = m_schedstat.read(text, sizeof text - 1);
        if (length <= 0)
            return 0;
        const QList<QByteArray> fields = QByteArray(text, length).split(' ');
        return fields.size() >= 2 ? fields[1].trimmed().toLongLong() : 0;
    }

    QFile m_schedstat{QStringLiteral("/proc/thread-self/schedstat")};
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_runDelayNs = 0;
    qint64 m_longestNs = 0;
};

}  // namespace homepanel::test
