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
    static qint64 RunQueueDelayNs()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = file.readAll().split(' ');
        return fields.size() >= 2 ? fields[1].trimmed().toLongLong() : 0;
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_runDelayNs = 0;
    qint64 m_longestNs = 0;
};

}  // namespace homepanel::test
