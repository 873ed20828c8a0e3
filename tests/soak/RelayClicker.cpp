#include "soak/RelayClicker.h"

#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "widgets/Controls.h"

namespace homepanel::test {

RelayClicker::RelayClicker(const TForm1& form, std::uint32_t seed, std::chrono::milliseconds interval) : m_random(seed)
{
    for (int relay = 1; relay <= 32; ++relay)
        m_targets.push_back(form.RelayButton(relay));
    for (const char* name : {"Button1", "Button2"}) {  // ALL ON, ALL OFF
        auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button)
            throw std::runtime_error(std::string("no button ") + name);
        m_targets.push_back(button);
    }
    connect(&m_timer, &QTimer::timeout, this, &RelayClicker::ClickOne);
    m_timer.setInterval(interval);
}

void RelayClicker::ClickOne()
{
    std::uniform_int_distribution<std::size_t> pick(0, m_targets.size() - 1);
    QTest::mouseClick(m_targets[pick(m_random)], Qt::LeftButton);
    ++m_clicks;
}

}  // namespace homepanel::test
