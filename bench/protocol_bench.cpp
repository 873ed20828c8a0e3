// Cost of recognising what the controller sends: relay replies, the state
// report and the three sensor frame kinds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "relay/RelayReply.h"
#include "relay/RelayStateReport.h"
#include "sensor/SensorFrameEncoder.h"

namespace homepanel {
namespace {

// Relay 32 off is check 64 of 67: nearly every literal is compared first.
constexpr std::string_view kLateMatchingReply = "RELAY-KEY-255,32,0,OK";
// Relay 33 shares the longest prefix with the real checks and matches none.
constexpr std::string_view kNonMatchingReply = "RELAY-KEY-255,33,1,OK";
// A complete state report, parsed from the same text on every iteration.
constexpr std::string_view kStateReport = "RELAY-STATE-255,129,0,255,5,OK";

// Reports throughput as iterations times the text's length so the benchmark library can print
// bytes per second; it is called after the loop, once iterations() holds the final count.
void SetBytes(benchmark::State& state, std::size_t bytesPerIteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerIteration));
}

void BM_InterpretRelayReply(benchmark::State& state, std::string_view text)
{
    // DoNotOptimize keeps each result alive, so the call cannot be dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(InterpretRelayReply(text));
    SetBytes(state, text.size());
}
// Each capture registers a separate run whose name gets the given suffix, here one for a late
// match and one for a near miss.
BENCHMARK_CAPTURE(BM_InterpretRelayReply, LateMatch, kLateMatchingReply);
BENCHMARK_CAPTURE(BM_InterpretRelayReply, NoMatch, kNonMatchingReply);

void BM_ParseRelayStateReport(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseRelayStateReport(kStateReport));
    SetBytes(state, kStateReport.size());
}
BENCHMARK(BM_ParseRelayStateReport);

// Copies the frame into a zero-filled buffer, cutting it at the buffer's size; any bytes past the
// frame stay zero.
SensorReceiveBuffer BufferHolding(const std::string& frame)
{
    SensorReceiveBuffer buffer{};
    std::copy_n(frame.begin(), std::min(frame.size(), buffer.size()), buffer.begin());
    return buffer;
}

void BM_DecodeSensorFrame(benchmark::State& state, const std::string& frame)
{
    const SensorReceiveBuffer buffer = BufferHolding(frame);
    // The waiting count is the frame's own length, so the decoder is told exactly one frame's
    // bytes are present.
    const auto waitingCount = static_cast<std::int32_t>(frame.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeSensorFrame(buffer, waitingCount));
    SetBytes(state, frame.size());
}

// Sets every second input, at indexes 0, 2, 4 and so on, giving a frame that mixes active and
// inactive inputs.
DigitalInputRecord SomeInputsActive()
{
    DigitalInputRecord record;
    for (std::size_t k = 0; k < record.active.size(); k += 2)
        record.active[k] = true;
    return record;
}

// The frames are encoded when the benchmarks are registered, before any run starts, so encoding is
// never part of the timed loop.
BENCHMARK_CAPTURE(BM_DecodeSensorFrame, Digital, EncodeSensorFrame(SomeInputsActive()));
BENCHMARK_CAPTURE(BM_DecodeSensorFrame, Analog,
                  EncodeSensorFrame(AnalogInputRecord{{3.3f, -0.01f, 5.0f, 12.34f, -7.5f, 327.67f}}));
BENCHMARK_CAPTURE(BM_DecodeSensorFrame, Temperature,
                  EncodeSensorFrame(TemperatureRecord{{21.5f, -1.0f, 125.0f, 0.0f, 36.6f}}));

}  // namespace
}  // namespace homepanel
