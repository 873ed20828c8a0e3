#pragma once
// Waiting for a condition with a deadline while the event loop runs.
#include <QTest>
#include <chrono>

namespace homepanel::test {

inline constexpr std::chrono::milliseconds kDefaultDeadline{5000};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = kDefaultDeadline)
{
    return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

}  // namespace homepanel::test
