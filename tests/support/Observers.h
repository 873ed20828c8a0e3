#pragma once
// Observers for window tests: the texts a status panel went through, and the
// longest time the event loop went without running a 10 ms timer.
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>

#include "app/Controls.h"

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

class StallMonitor : public QObject {
public:
    StallMonitor()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_timer.start(10);
    }
    std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(m_longest); }
    // Forgets what came before, e.g. the building of the window itself.
    void Restart()
    {
        m_longest = 0;
        m_clock.restart();
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_longest = 0;
};

}  // namespace homepanel::test
