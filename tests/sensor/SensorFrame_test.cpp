/*
 * Checks DecodeSensorFrame, which turns one read event into a digital-input, analog-voltage or
 * temperature record. The read event is the received bytes plus the count that were waiting. It
 * yields std::monostate when the batch is not exactly one recognised frame. Received models the
 * read: bytes land in a zeroed fixed-size buffer, truncated to its size, while the count stays the
 * full length. Table tests fix byte positions and the little-endian signed hundredths scaling.
 * Rejection cases vary letter, length and count. Encoder tests show that header bytes other than
 * the type letter play no part and that values round-trip.
 */
#include "sensor/SensorFrameEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace homepanel {

// Numbers active inputs from 1, as the tables do, so a failing digital comparison names the same
// inputs.
void PrintTo(const DigitalInputRecord& record, std::ostream* os)
{
    *os << "digital, active:";
    for (std::size_t k = 0; k < record.active.size(); ++k)
        if (record.active[k])
            *os << ' ' << k + 1;
}

// Shared by the analog and temperature printers; Count comes from the record's array size.
template <std::size_t Count>
void PrintValues(const char* kind, const std::array<float, Count>& values, std::ostream* os)
{
    *os << kind << ':';
    for (float value : values)
        *os << ' ' << value;
}

void PrintTo(const AnalogInputRecord& record, std::ostream* os)
{
    PrintValues("analog", record.volts, os);
}
void PrintTo(const TemperatureRecord& record, std::ostream* os)
{
    PrintValues("temperature", record.celsius, os);
}

namespace {

constexpr std::size_t kTypeOffset = kFrameTypeOffset;
constexpr std::size_t kPayload = kFrameHeaderLength;

// What one read event leaves behind: the bytes in a zeroed buffer (never more
// than it holds) and the number that were waiting.
struct ReadEvent {
    SensorReceiveBuffer buffer{};
    std::int32_t waitingCount = 0;
};

// Stores at most the buffer's size, leaving the rest zero, yet reports the full length as waiting.
// An over-long batch therefore reaches the decoder as a filled buffer with a count larger than
// that buffer.
ReadEvent Received(const std::string& bytes)
{
    ReadEvent event;
    const std::size_t stored = std::min(bytes.size(), event.buffer.size());
    std::copy_n(bytes.begin(), stored, event.buffer.begin());
    event.waitingCount = static_cast<std::int32_t>(bytes.size());
    return event;
}

DecodedSensorFrame Decode(const std::string& bytes)
{
    const ReadEvent event = Received(bytes);
    return DecodeSensorFrame(event.buffer, event.waitingCount);
}

// All-zero frame of the given length with the type letter at the letter's offset; the length must
// exceed that offset.
std::string ZeroFrame(int length, char typeLetter)
{
    std::string frame(static_cast<std::size_t>(length), '\0');
    frame[kTypeOffset] = typeLetter;
    return frame;
}

// --- digital inputs -------------------------------------------------------

struct DigitalCase {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint8_t>> payloadBytes;  // offset in frame, value
    std::vector<int> activeInputs;
};

class DigitalFrameTest : public testing::TestWithParam<DigitalCase> {};

// A non-zero byte counts as active whatever its value: 0x80 and 0xFF light inputs just as 0x01
// does. The tables place input n at frame offset 44 + n, from 45 for input 1 to 60 for input 16.
TEST_P(DigitalFrameTest, InputIsActiveWhenItsByteIsNotZero)
{
    std::string frame = ZeroFrame(kDigitalFrameLength, 'A');
    for (const auto& [offset, value] : GetParam().payloadBytes)
        frame[offset] = static_cast<char>(value);
    DigitalInputRecord expected;
    for (int input : GetParam().activeInputs)
        expected.active[static_cast<std::size_t>(input - 1)] = true;
    EXPECT_EQ(Decode(frame), DecodedSensorFrame(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DigitalFrameTest,
                         testing::Values(DigitalCase{"AllInactive", {}, {}},
                                         DigitalCase{
                                             "FirstMiddleLast", {{45, 0x01}, {52, 0xFF}, {60, 0x80}}, {1, 8, 16}},
                                         DigitalCase{"AllActive",
                                                     {{45, 1},
                                                      {46, 2},
                                                      {47, 3},
                                                      {48, 4},
                                                      {49, 5},
                                                      {50, 6},
                                                      {51, 7},
                                                      {52, 8},
                                                      {53, 9},
                                                      {54, 10},
                                                      {55, 11},
                                                      {56, 12},
                                                      {57, 13},
                                                      {58, 14},
                                                      {59, 15},
                                                      {60, 16}},
                                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- analog voltages and temperatures -----------------------------------------

struct ValueCase {
    const char* name;
    std::uint8_t low;
    std::uint8_t high;
    float expected;
};

class ScaledValueTest : public testing::TestWithParam<ValueCase> {
protected:
    // Writes the case's low byte and then its high byte into the first two payload bytes, leaving
    // every other value zero.
    std::string WithFirstValue(int length, char typeLetter) const
    {
        std::string frame = ZeroFrame(length, typeLetter);
        frame[kPayload] = static_cast<char>(GetParam().low);
        frame[kPayload + 1] = static_cast<char>(GetParam().high);
        return frame;
    }
};

// Each pair is a little-endian signed 16-bit count of hundredths. For example, 0x4A,0x01 is 0x014A
// = 330, giving 3.3; 0x9C,0xFF is 0xFF9C = -100, giving -1.0; and 0x00,0x80 is -32768, giving
// -327.68.
TEST_P(ScaledValueTest, AnalogChannelOne)
{
    AnalogInputRecord expected;
    expected.volts[0] = GetParam().expected;
    EXPECT_EQ(Decode(WithFirstValue(kAnalogFrameLength, 'B')), DecodedSensorFrame(expected));
}

// Temperatures use the same two-byte scaling as analog channels; only the letter and the frame
// length differ.
TEST_P(ScaledValueTest, TemperatureSensorOne)
{
    TemperatureRecord expected;
    expected.celsius[0] = GetParam().expected;
    EXPECT_EQ(Decode(WithFirstValue(kTemperatureFrameLength, 'C')), DecodedSensorFrame(expected));
}

// Expected values are float literals: each is the float nearest its decimal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledValueTest,
    testing::Values(ValueCase{"Zero", 0x00, 0x00, 0.0f}, ValueCase{"ThreePointThree", 0x4A, 0x01, 3.3f},
                    ValueCase{"MinusOneHundredth", 0xFF, 0xFF, -0.01f}, ValueCase{"Lowest", 0x00, 0x80, -327.68f},
                    ValueCase{"Highest", 0xFF, 0x7F, 327.67f}, ValueCase{"Five", 0xF4, 0x01, 5.0f},
                    ValueCase{"MinusOne", 0x9C, 0xFF, -1.0f}, ValueCase{"OneHundredTwentyFive", 0xD4, 0x30, 125.0f},
                    ValueCase{"MinusTwoAndAHalf", 0x06, 0xFF, -2.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Each channel reads its own two bytes: channel k from offsets 43 + 2k and 44 + 2k.
TEST(DecodeSensorFrame, EveryChannelReadsItsOwnBytes)
{
    std::array<std::int16_t, kAnalogChannelCount> analogRaw{};
    AnalogInputRecord analog;
    for (int k = 0; k < kAnalogChannelCount; ++k) {
        // 257 is 0x0101, so successive channels differ in both their low and high byte and a
        // swapped or shared byte would show; channel 0 gets -2743.
        analogRaw[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(257 * (k + 1) - 3000);
        // Expected volts come from HundredthsToFloat itself, so this part checks placement rather
        // than scaling.
        analog.volts[static_cast<std::size_t>(k)] = HundredthsToFloat(analogRaw[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(Decode(EncodeAnalogFrame(analogRaw)), DecodedSensorFrame(analog));

    // Includes -32768 to exercise the sign at the extreme; 2150 gives 21.5.
    const std::array<std::int16_t, kTemperatureSensorCount> temperatureRaw{-100, 2150, 0, -32768, 12500};
    const TemperatureRecord temperatures{{-1.0f, 21.5f, 0.0f, -327.68f, 125.0f}};
    EXPECT_EQ(Decode(EncodeTemperatureFrame(temperatureRaw)), DecodedSensorFrame(temperatures));
}

TEST(HundredthsToFloat, ExactValuesOfTellingRaws)
{
    // 3.3 has no exact float; the expected constant is the nearest float written out in full,
    // about 4.8e-8 below 3.3.
    EXPECT_EQ(HundredthsToFloat(330), 3.2999999523162841796875f);
    EXPECT_EQ(HundredthsToFloat(500), 5.0f);
    EXPECT_EQ(HundredthsToFloat(-32768), -327.68f);
    EXPECT_EQ(HundredthsToFloat(-1), -0.00999999977648258209228515625f);
}

// Every 16-bit raw value gives the float nearest raw / 100. The products of a
// float and 100 are exact in double, so the distances compare exactly.
TEST(HundredthsToFloat, IsTheNearestFloatForEveryRawValue)
{
    const auto distance = [](float candidate, int raw) { return std::fabs(double{candidate} * 100.0 - raw); };
    // Covers all 65536 raw values; the counter is an int so that stepping past 32767 ends the loop
    // instead of wrapping.
    for (int raw = std::numeric_limits<std::int16_t>::min(); raw <= std::numeric_limits<std::int16_t>::max(); ++raw) {
        const float value = HundredthsToFloat(static_cast<std::int16_t>(raw));
        // The neighbouring floats on either side; the result must be at least as close as both,
        // which makes it a nearest float.
        const float below = std::nextafter(value, -std::numeric_limits<float>::infinity());
        const float above = std::nextafter(value, std::numeric_limits<float>::infinity());
        ASSERT_LE(distance(value, raw), distance(below, raw)) << "raw " << raw;
        ASSERT_LE(distance(value, raw), distance(above, raw)) << "raw " << raw;
    }
}

// --- what decodes to nothing -----------------------------------------------

std::string TwoDigitalFrames()
{
    return ZeroFrame(kDigitalFrameLength, 'A') + ZeroFrame(kDigitalFrameLength, 'A');
}

std::string OverLongBatch()
{
    // Starts like a digital frame so that only the count can reject it.
    std::string batch = ZeroFrame(kDigitalFrameLength, 'A');
    // Pads with 0x01 bytes to 300; Received keeps what fits but reports 300 as waiting.
    batch.resize(300, '\x01');
    return batch;
}

struct RejectCase {
    const char* name;
    SensorReceiveBuffer buffer;
    std::int32_t waitingCount;
};

RejectCase Rejected(const char* name, const std::string& bytes)
{
    const ReadEvent event = Received(bytes);
    return RejectCase{name, event.buffer, event.waitingCount};
}

// Keeps the buffer of a valid frame but substitutes the count, so only the count can cause the
// rejection.
RejectCase RejectedCount(const char* name, const std::string& bytes, std::int32_t waitingCount)
{
    RejectCase c = Rejected(name, bytes);
    c.waitingCount = waitingCount;
    return c;
}

class RejectedFrameTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedFrameTest, DecodesToNothing)
{
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DecodeSensorFrame(GetParam().buffer, GetParam().waitingCount)));
}

// A frame is accepted only when its upper-case letter matches its exact length and it is the whole
// batch. A zero count, a negative count, or a count larger than the frame, up to the int32
// extremes, rejects even a valid frame in the buffer.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedFrameTest,
                         testing::Values(Rejected("DigitalLengthLowerCaseLetter", ZeroFrame(kDigitalFrameLength, 'a')),
                                         Rejected("DigitalLengthLetterB", ZeroFrame(kDigitalFrameLength, 'B')),
                                         Rejected("DigitalLengthLetterC", ZeroFrame(kDigitalFrameLength, 'C')),
                                         Rejected("AnalogLengthLetterA", ZeroFrame(kAnalogFrameLength, 'A')),
                                         Rejected("AnalogLengthLowerCaseLetter", ZeroFrame(kAnalogFrameLength, 'b')),
                                         Rejected("TemperatureLengthLetterB", ZeroFrame(kTemperatureFrameLength, 'B')),
                                         Rejected("DigitalOneShort", ZeroFrame(kDigitalFrameLength - 1, 'A')),
                                         Rejected("DigitalOneLong", ZeroFrame(kDigitalFrameLength + 1, 'A')),
                                         Rejected("AnalogOneShort", ZeroFrame(kAnalogFrameLength - 1, 'B')),
                                         Rejected("AnalogOneLong", ZeroFrame(kAnalogFrameLength + 1, 'B')),
                                         Rejected("TemperatureOneShort", ZeroFrame(kTemperatureFrameLength - 1, 'C')),
                                         Rejected("TemperatureOneLong", ZeroFrame(kTemperatureFrameLength + 1, 'C')),
                                         Rejected("TwoDigitalFramesBackToBack", TwoDigitalFrames()),
                                         Rejected("DigitalThenAnalog", ZeroFrame(kDigitalFrameLength, 'A') +
                                                                           ZeroFrame(kAnalogFrameLength, 'B')),
                                         Rejected("MoreThanTheBufferHolds", OverLongBatch()),
                                         Rejected("NothingWaiting", ""),
                                         RejectedCount("CountZeroOverAFrame", ZeroFrame(kDigitalFrameLength, 'A'), 0),
                                         RejectedCount("CountNegative", ZeroFrame(kDigitalFrameLength, 'A'), -1),
                                         RejectedCount("CountLowest", ZeroFrame(kAnalogFrameLength, 'B'),
                                                       std::numeric_limits<std::int32_t>::min()),
                                         RejectedCount("CountBeyondBuffer", ZeroFrame(kDigitalFrameLength, 'A'), 257),
                                         RejectedCount("CountHighest", ZeroFrame(kTemperatureFrameLength, 'C'),
                                                       std::numeric_limits<std::int32_t>::max())),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the header and the encoder -------------------------------------------

std::string WithNoisyHeader(std::string frame)
{
    // Overwrites each header byte except the type letter with a value that varies by offset; the
    // conversion to char keeps the low byte.
    for (std::size_t offset = 0; offset < kFrameHeaderLength; ++offset)
        if (offset != kTypeOffset)
            frame[offset] = static_cast<char>(0xA5 ^ (offset * 37));
    return frame;
}

TEST(DecodeSensorFrame, HeaderBytesBesideTheLetterPlayNoPart)
{
    DigitalInputRecord digital;
    digital.active[0] = digital.active[15] = true;
    const AnalogInputRecord analog{{3.3f, -0.01f, 327.67f, -327.68f, 5.0f}};
    const TemperatureRecord temperatures{{-1.0f, 125.0f, 21.5f, 0.0f, -40.0f}};

    // One frame of each kind from EncodeSensorFrame; the plain decode must succeed first, so two
    // matching monostate results cannot pass the check.
    for (const std::string& frame :
         {EncodeSensorFrame(digital), EncodeSensorFrame(analog), EncodeSensorFrame(temperatures)}) {
        const DecodedSensorFrame plain = Decode(frame);
        ASSERT_FALSE(std::holds_alternative<std::monostate>(plain)) << "letter " << frame[kTypeOffset];
        EXPECT_EQ(Decode(WithNoisyHeader(frame)), plain) << "letter " << frame[kTypeOffset];
    }
}

// Values on the hundredths grid survive encoding and decoding unchanged.
TEST(DecodeSensorFrame, RoundTripsWithTheEncoder)
{
    DigitalInputRecord digital;
    // Every third input is active (k = 0, 3, ...), so neighbouring inputs differ.
    for (std::size_t k = 0; k < digital.active.size(); k += 3)
        digital.active[k] = true;
    AnalogInputRecord analog;
    for (std::size_t k = 0; k < analog.volts.size(); ++k)
        analog.volts[k] = HundredthsToFloat(static_cast<std::int16_t>(static_cast<int>(k) * 331 - 2000));
    const TemperatureRecord temperatures{{-1.0f, 125.0f, 21.5f, 327.67f, -327.68f}};

    EXPECT_EQ(Decode(EncodeSensorFrame(digital)), DecodedSensorFrame(digital));
    EXPECT_EQ(Decode(EncodeSensorFrame(analog)), DecodedSensorFrame(analog));
    EXPECT_EQ(Decode(EncodeSensorFrame(temperatures)), DecodedSensorFrame(temperatures));
}

}  // namespace
}  // namespace homepanel
