// The simulated sensor values: frames of the three kinds in turn, each carrying
// exactly the values it claims, within plausible ranges and changing over time.
#include "SensorSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace homepanel::sim {
namespace {

// The kinds come in turn, so 600 frames give 200 of each kind.
constexpr int kFrames = 600;  // 200 of each kind

DecodedSensorFrame Decode(const std::string& bytes)
{
    // Copies the frame into a zeroed receive buffer, as the panel would receive it, up to the
    // buffer's size, and passes the frame's full byte count.
    SensorReceiveBuffer buffer{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
    return DecodeSensorFrame(buffer, static_cast<std::int32_t>(bytes.size()));
}

struct FrameKindRow {
    // variantIndex is the alternative of DecodedSensorFrame that the frame's record must hold, and
    // letter is the byte expected at kFrameTypeOffset.
    std::size_t variantIndex;
    std::size_t length;
    char letter;
};
constexpr FrameKindRow kRotation[] = {
    {1, kDigitalFrameLength, 'A'},
    {2, kAnalogFrameLength, 'B'},
    {3, kTemperatureFrameLength, 'C'},
};

TEST(SensorSignals, FramesRotateThroughTheKindsAndDecodeToTheirRecords)
{
    SensorSignals generator(1);
    for (int i = 0; i < kFrames; ++i) {
        const SensorFrameOut frame = generator.Next();
        // Frame i must be of kind i % 3: frames 0, 3, 6 are 'A', frames 1, 4 are 'B', and so on.
        const FrameKindRow& kind = kRotation[i % 3];
        ASSERT_EQ(frame.bytes.size(), kind.length) << "frame " << i;
        EXPECT_EQ(frame.bytes[kFrameTypeOffset], kind.letter) << "frame " << i;
        EXPECT_EQ(frame.record.index(), kind.variantIndex) << "frame " << i;
        // Decoding the bytes must give back exactly the record the generator says it sent.
        EXPECT_EQ(Decode(frame.bytes), frame.record) << "frame " << i;
    }
}

TEST(SensorSignals, ValuesStayPlausibleAndChange)
{
    SensorSignals generator(2);
    std::vector<DigitalInputRecord> inputs;
    std::vector<AnalogInputRecord> voltages;
    std::vector<TemperatureRecord> temperatures;
    for (int i = 0; i < kFrames; ++i) {
        const DecodedSensorFrame record = generator.Next().record;
        if (const auto* digital = std::get_if<DigitalInputRecord>(&record))
            inputs.push_back(*digital);
        if (const auto* analog = std::get_if<AnalogInputRecord>(&record))
            voltages.push_back(*analog);
        if (const auto* temperature = std::get_if<TemperatureRecord>(&record))
            temperatures.push_back(*temperature);
    }
    for (const AnalogInputRecord& record : voltages) {
        for (float volts : record.volts) {
            // Voltages must lie within 0 to 5.5 V, and temperatures within -10 to 130 °C.
            EXPECT_GE(volts, 0.0f);
            EXPECT_LE(volts, 5.5f);
        }
    }
    for (const TemperatureRecord& record : temperatures) {
        for (float celsius : record.celsius) {
            EXPECT_GE(celsius, -10.0f);
            EXPECT_LE(celsius, 130.0f);
        }
    }
    // The first and last record of each kind must differ, so the values move over the run.
    EXPECT_NE(inputs.front(), inputs.back());
    EXPECT_NE(voltages.front(), voltages.back());
    EXPECT_NE(temperatures.front(), temperatures.back());
}

TEST(SensorSignals, SameSeedSameFramesOtherSeedOtherFrames)
{
    SensorSignals first(5);
    SensorSignals again(5);
    SensorSignals other(6);
    bool differs = false;
    for (int i = 0; i < 30; ++i) {
        const std::string bytes = first.Next().bytes;
        EXPECT_EQ(again.Next().bytes, bytes);
        // The other seed only has to differ in at least one of the 30 frames.
        differs = differs || other.Next().bytes != bytes;
    }
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace homepanel::sim
