// DecodeSensorFrame against a decoding worked out here from the frame layouts,
// for any waiting count (zero, negative, beyond the buffer) and any bytes; the
// header bytes other than the type letter play no part; and the encoder's
// frames decode back to the record they were made from.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "FuzzSupport.h"
#include "sensor/SensorFrameEncoder.h"

namespace {

using homepanel::AnalogInputRecord;
using homepanel::DecodedSensorFrame;
using homepanel::DigitalInputRecord;
using homepanel::SensorReceiveBuffer;
using homepanel::TemperatureRecord;
using homepanel::fuzz::CLiteral;

// The first four input bytes form the waiting count, least significant first; the receive buffer
// is filled from the bytes after them.
constexpr std::size_t kCountBytes = 4;
// Header bytes are offsets 0 to 44, and only the type letter among them may change the decoding,
// which the scrambling check below relies on.
constexpr std::size_t kHeaderLength = 45;
constexpr std::size_t kTypeLetterOffset = 2;
constexpr std::size_t kFirstValueOffset = 45;  // input 1, channel 1, sensor 1
// A frame decodes only when the waiting count equals its type's length exactly: 61 leaves 16 bytes
// after the header, 77 leaves 32 and 55 leaves 10.
constexpr std::int32_t kDigitalLength = 61;
constexpr std::int32_t kAnalogLength = 77;
constexpr std::int32_t kTemperatureLength = 55;

float ScaledValueAt(const SensorReceiveBuffer& buffer, std::size_t offset)
{
    // Two bytes, low byte first, read as signed 16-bit: bytes 0x18 0xFC give 0xFC18, which is
    // -1000, so the value is -10.0.
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[offset] | (buffer[offset + 1] << 8)));
    // Divided in double and then narrowed to float, so raw 2345 gives 23.45.
    return static_cast<float>(raw / 100.0);
}

// Any other count, including zero, negative or beyond the buffer, or a letter that does not match
// its length, gives monostate; values always start right after the header.
DecodedSensorFrame ExpectedRecord(const SensorReceiveBuffer& buffer, std::int32_t waitingCount)
{
    const std::uint8_t letter = buffer[kTypeLetterOffset];
    if (waitingCount == kDigitalLength && letter == 'A') {
        DigitalInputRecord record;
        for (std::size_t k = 0; k < record.active.size(); ++k)
            record.active[k] = buffer[kFirstValueOffset + k] != 0;
        return record;
    }
    if (waitingCount == kAnalogLength && letter == 'B') {
        AnalogInputRecord record;
        for (std::size_t k = 0; k < record.volts.size(); ++k)
            record.volts[k] = ScaledValueAt(buffer, kFirstValueOffset + 2 * k);
        return record;
    }
    if (waitingCount == kTemperatureLength && letter == 'C') {
        TemperatureRecord record;
        for (std::size_t k = 0; k < record.celsius.size(); ++k)
            record.celsius[k] = ScaledValueAt(buffer, kFirstValueOffset + 2 * k);
        return record;
    }
    return std::monostate{};
}

std::string Describe(const DecodedSensorFrame& decoded)
{
    if (std::holds_alternative<std::monostate>(decoded))
        return "nothing";
    // Lists only the active inputs, numbered from 1.
    if (const auto* digital = std::get_if<DigitalInputRecord>(&decoded)) {
        std::string text = "digital, active:";
        for (std::size_t k = 0; k < digital->active.size(); ++k)
            if (digital->active[k])
                text += " " + std::to_string(k + 1);
        return text;
    }
    const auto values = [](const char* kind, const auto& array) {
        std::string text = kind;
        for (const float value : array) {
            char shown[32];
            // Nine significant digits tell any two distinct floats apart, so a difference in the
            // last bit still shows in the message.
            std::snprintf(shown, sizeof shown, " %.9g", static_cast<double>(value));
            text += shown;
        }
        return text;
    };
    if (const auto* analog = std::get_if<AnalogInputRecord>(&decoded))
        return values("analog:", analog->volts);
    return values("temperature:", std::get<TemperatureRecord>(decoded).celsius);
}

std::string Encoded(const DecodedSensorFrame& decoded)
{
    // Monostate has no frame and gives an empty string; below it is only called on a decoded
    // record.
    return std::visit(
        [](const auto& record) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>)
                return {};
            else
                return homepanel::EncodeSensorFrame(record);
        },
        decoded);
}

// A frame the encoder made, as one read event would leave it.
DecodedSensorFrame DecodeWhole(const std::string& frame)
{
    SensorReceiveBuffer buffer{};
    // The buffer starts zeroed and takes at most its own size; the waiting count is the whole
    // frame length, as one read would leave it.
    std::copy_n(frame.begin(), std::min(frame.size(), buffer.size()), buffer.begin());
    return homepanel::DecodeSensorFrame(buffer, static_cast<std::int32_t>(frame.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, kCountBytes> countBytes{};
    std::copy_n(data, std::min(size, kCountBytes), countBytes.begin());
    // Missing count bytes stay zero, so a lone byte 0x3D gives 61; four 0xFF bytes set every bit,
    // which the cast to int32 turns into -1, so negative counts are reached.
    std::uint32_t countBits = 0;
    for (std::size_t k = 0; k < kCountBytes; ++k)
        countBits |= static_cast<std::uint32_t>(countBytes[k]) << (8 * k);
    const auto waitingCount = static_cast<std::int32_t>(countBits);

    SensorReceiveBuffer buffer{};
    // Bytes beyond the buffer are ignored, and a short input leaves the rest zero.
    if (size > kCountBytes)
        std::copy_n(data + kCountBytes, std::min(size - kCountBytes, buffer.size()), buffer.begin());
    const auto shown = [&] {
        // Trailing zeros are trimmed from the quoted buffer to keep the failure message short.
        std::size_t used = buffer.size();
        while (used > 0 && buffer[used - 1] == 0)
            --used;
        return "waiting count " + std::to_string(waitingCount) + ", buffer " +
               CLiteral(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used))) +
               " then zeros";
    };

    const DecodedSensorFrame decoded = homepanel::DecodeSensorFrame(buffer, waitingCount);
    const DecodedSensorFrame expected = ExpectedRecord(buffer, waitingCount);
    FUZZ_REQUIRE(decoded == expected, shown() + "\nexpected " + Describe(expected) + "\ngot      " + Describe(decoded));

    SensorReceiveBuffer scrambled = buffer;
    // Every header byte but the type letter is inverted, and the result must still equal the first
    // decoding.
    for (std::size_t offset = 0; offset < kHeaderLength; ++offset)
        if (offset != kTypeLetterOffset)
            scrambled[offset] = static_cast<std::uint8_t>(~scrambled[offset]);
    FUZZ_REQUIRE(homepanel::DecodeSensorFrame(scrambled, waitingCount) == decoded,
                 "header bytes changed the result, " + shown());

    if (!std::holds_alternative<std::monostate>(decoded)) {
        const std::string frame = Encoded(decoded);
        // The encoder's frame must be exactly the waiting count long, carry the same type letter
        // and decode back to the same record.
        FUZZ_REQUIRE(frame.size() == static_cast<std::size_t>(waitingCount) &&
                         static_cast<std::uint8_t>(frame[kTypeLetterOffset]) == buffer[kTypeLetterOffset],
                     "encoder made " + CLiteral(frame) + " from " + Describe(decoded));
        const DecodedSensorFrame again = DecodeWhole(frame);
        FUZZ_REQUIRE(again == decoded,
                     "round trip through the encoder: " + Describe(decoded) + " came back as " + Describe(again));
    }
    return 0;
}
