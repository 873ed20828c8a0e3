#include "soak/SoakReport.h"

#include <iomanip>
#include <sstream>

namespace homepanel::test {
namespace {

constexpr int kLabelWidth = 40;
constexpr int kFigureWidth = 12;
constexpr double kBytesPerKiB = 1024.0;

std::string KiB(std::size_t bytes)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(0) << static_cast<double>(bytes) / kBytesPerKiB << " KiB";
    return text.str();
}

std::string RateKiB(double bytesPerMinute)
{
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(1) << bytesPerMinute / kBytesPerKiB << " KiB/min";
    return text.str();
}

class Table {
public:
    explicit Table(std::ostream& out) : m_out(out) {}
    template <typename Relay, typename Sensor>
    void Row(const char* label, const Relay& relay, const Sensor& sensor)
    {
        m_out << "  " << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(kFigureWidth) << relay
              << std::setw(kFigureWidth) << sensor << '\n';
    }
    template <typename Figure>
    void Row(const char* label, const Figure& figure)
    {
        m_out << "  " << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(kFigureWidth) << figure
              << '\n';
    }

private:
    std::ostream& m_out;
};

}  // namespace

void PrintSoakReport(std::ostream& out, const SoakFigures& f)
{
    const auto& relay = f.simulators.relay;
    const auto& sensor = f.simulators.sensor;
    out << "soak: " << f.ran.count() / 1000 << " s of " << f.budget.count() << " s; fault phases: " << f.phasesRun
        << '\n';
    Table table(out);
    table.Row("", "relay", "sensor");
    table.Row("connections accepted", relay.connectionsAccepted, sensor.connectionsAccepted);
    table.Row("clicks (relay, ALL ON, ALL OFF)", f.clicks, "-");
    table.Row("commands received by the controller", relay.commandsHandled, "-");
    table.Row("replies sent", relay.repliesSent, "-");
    table.Row("frames sent", "-", sensor.framesSent);
    table.Row("frames decoded (sensor panel changes)", "-", f.panelUpdates.Total());
    table.Row("faults injected", relay.faultsInjected, sensor.faultsInjected);
    table.Row("bytes received by the controller", relay.bytesReceived, sensor.bytesReceived);
    table.Row("longest event-loop stall", std::to_string(f.longestStall.count()) + " ms");
    table.Row("  during", f.longestStallDuring);
    const StallDetail& stall = f.longestStallDetail;
    const auto ms = [](std::chrono::microseconds t) { return std::to_string(t.count() / 1000) + " ms"; };
    table.Row("  wall, on a CPU, waiting for one",
              ms(stall.wall) + ", " + ms(stall.onCpu) + ", " + ms(stall.waitingForCpu));
    table.Row("  the test's own steps in it", stall.harness.empty() ? std::string("none") : stall.harness);
    table.Row("longest stall without the test's own steps", std::to_string(f.longestPanelStall.count()) + " ms");
    table.Row("heap checkpoints", f.heap.Count());
    table.Row("heap at checkpoints, first -> last", KiB(f.heap.First()) + " -> " + KiB(f.heap.Last()));
    table.Row("heap at checkpoints, lowest -> highest", KiB(f.heap.Lowest()) + " -> " + KiB(f.heap.Highest()));
    table.Row("heap growth rate (least squares)", RateKiB(f.heap.SlopeBytesPerMinute()));
    table.Row("  bound", RateKiB(f.heapRateBound));
    out << "  (heap figures from " << f.heapSource << ")\n";
}

}  // namespace homepanel::test
