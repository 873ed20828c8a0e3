// Figures for the text rules and the configuration reader. StrToInt has a
// baseline in the same run (std::from_chars on the same text): compare the
// two rather than absolute times, the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/IntegerText.h"
#include "common/NumberPattern.h"
#include "config/IniDocument.h"
#include "config/StartupConfig.h"

namespace homepanel {
namespace {

// Takes the text by value from the capture, so each run owns its copy.
void BM_StrToInt(benchmark::State& state, std::string text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TryStrToInt(text));
}
void BM_FromCharsBaseline(benchmark::State& state, std::string text)
{
    // The value is reset on each pass, and both the result and the value go through DoNotOptimize
    // so the conversion is not removed.
    for (auto _ : state) {
        std::int32_t value = 0;
        benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value));
        benchmark::DoNotOptimize(value);
    }
}
// Both runs read the same text, which makes this pair the direct comparison.
BENCHMARK_CAPTURE(BM_FromCharsBaseline, port, std::string("4197"));
BENCHMARK_CAPTURE(BM_StrToInt, port, std::string("4197"));
// This text has leading blanks and a '$' prefix, unlike the plain digits above.
BENCHMARK_CAPTURE(BM_StrToInt, hex_port, std::string("  $1065"));
// The smallest 32-bit value, where a conversion accumulating in 32 bits would reach its limit.
BENCHMARK_CAPTURE(BM_StrToInt, minimum, std::string("-2147483648"));
// A trailing letter makes the text something other than a whole number.
BENCHMARK_CAPTURE(BM_StrToInt, rejected, std::string("4197a"));

void BM_FormatNumberPattern(benchmark::State& state)
{
    // Every reading a sensor frame can carry, in hundredths.
    const auto raw = static_cast<int>(state.range(0));
    // Divides in double, then narrows to float: Arg(330) gives 3.3f, and Arg(-32768) gives
    // -327.68f.
    const float value = static_cast<float>(raw / 100.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatNumberPattern(value, "."));
}
BENCHMARK(BM_FormatNumberPattern)->Arg(0)->Arg(5)->Arg(330)->Arg(499)->Arg(-32768);

std::string FullConfigFile()
{
    // The lines end in CRLF, and three bytes come before the first section.
    std::string file = "\xEF\xBB\xBF[Title_Config]\r\nSoftware_title=RT450 Smart Home Control System\r\n"
                       "CopyRight=Velmora\r\n[NetWork_Config]\r\nIP=127.0.0.1\r\nPort=4197\r\n"
                       "COL_IP=127.0.0.1\r\nCOL_Port=4197\r\n[Device_Config]\r\n";
    // One line per relay and one per digital input, so the document holds every key the reader
    // looks for.
    for (int n = 1; n <= kRelayCount; ++n)
        file += "Light" + std::to_string(n) + "=Light" + std::to_string(n) + "\r\n";
    for (int n = 1; n <= kDigitalInputCount; ++n)
        file += "DI" + std::to_string(n) + "=input" + std::to_string(n) + "\r\n";
    return file;
}

void BM_IniDocumentParseFullFile(benchmark::State& state)
{
    const std::string file = FullConfigFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(IniDocument::Parse(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_IniDocumentParseFullFile);

void BM_LoadStartupConfigFromDocument(benchmark::State& state)
{
    // Parsed once, outside the loop, so only the conversion into the start-up settings is timed.
    const IniDocument document = IniDocument::Parse(FullConfigFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadStartupConfig(document));
}
BENCHMARK(BM_LoadStartupConfigFromDocument);

// The whole start-up read: open, read, decode, parse and convert.
void BM_LoadStartupConfigFromFile(benchmark::State& state)
{
    // The random suffix keeps runs that happen at the same time from sharing one temporary file.
    std::random_device random;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("homepanel-bench-" + std::to_string(random()) + ".INI");
    {
        // Binary mode writes the CRLF line ends exactly as they are.
        std::ofstream out(path, std::ios::binary);
        out << FullConfigFile();
    }
    // Each iteration opens and reads the file again.
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadStartupConfig(path.string()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadStartupConfigFromFile);

}  // namespace
}  // namespace homepanel
