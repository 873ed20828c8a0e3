#pragma once
// A restless user: while running, clicks a random relay button, "ALL ON" or
// "ALL OFF" at a steady, bounded rate.
#include <QAbstractButton>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "app/TForm1.h"

namespace homepanel::test {

class RelayClicker : public QObject {
public:
    RelayClicker(const TForm1& form, std::uint32_t seed, std::chrono::milliseconds interval);

    void Start() { m_timer.start(); }
    void Stop() { m_timer.stop(); }
    std::uint64_t Clicks() const { return m_clicks; }

private:
    void ClickOne();

    std::vector<QAbstractButton*> m_targets;  // the 32 relay buttons, ALL ON, ALL OFF
    std::mt19937 m_random;
    QTimer m_timer;
    std::uint64_t m_clicks = 0;
};

}  // namespace homepanel::test
