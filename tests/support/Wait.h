#pragma once
// Waiting for a condition with a deadline while the event loop runs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace homepanel::test {

inline constexpr std::chrono::milliseconds kDefaultDeadline{5000};

// How often the condition is looked at when no event of this thread comes:
// some conditions change on other threads or in other processes.
inline constexpr std::chrono::milliseconds kConditionCheckInterval{5};

// Unlike QTest::qWaitFor, this never sleeps between passes of the event loop:
// that sleep (up to 10 ms) holds back the window's own events and would count
// as a stall of the window in the soak.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = kDefaultDeadline)
{
    if (condition())
        return true;
    const QDeadlineTimer end(deadline, Qt::PreciseTimer);
    QTimer wakeUp;
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.start(kConditionCheckInterval);
    while (!end.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Objects deleted later are deleted here too, as a real loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
    }
    return condition();
}

}  // namespace homepanel::test
