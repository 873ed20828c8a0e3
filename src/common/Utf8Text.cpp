/*
 * Turns a file's bytes into UTF-8 after checking for a BOM. UTF-8 input is repaired sequence by
 * sequence: well-formed sequences are copied, and any other byte is re-encoded as the Latin-1
 * character of the same value. UTF-16 input is paired into code points and encoded by AppendUtf8.
 * Counting and cutting treat every byte that is not a continuation byte as the start of a
 * character, which matches the repaired output.
 */
#include "common/Utf8Text.h"

namespace homepanel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class ByteOrder { LittleEndian, BigEndian };

void AppendUtf8(std::string& out, char32_t c)
{
    // Chooses 1 to 4 bytes by range; for example c = 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 |
    // 0x29).
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// there is none (stray continuation byte, truncated, overlong, surrogate, > U+10FFFF).
std::size_t ValidSequenceLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t c = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte's high bits fix the sequence length and the payload bits it contributes;
    // minimum is the lowest code point that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        c = lead & 0x07;
    } else
        return 0;
    // Fewer bytes remaining than the lead announces means a truncated sequence.
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!IsUtf8ContinuationByte(static_cast<char>(b)))
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond U+10FFFF, and UTF-16
    // surrogate values.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// Keeps well-formed UTF-8 and takes every other byte as a Latin-1 character,
// so a file saved in a legacy 8-bit code page still reads sensibly.
std::string RepairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = ValidSequenceLength(bytes);
        if (length == 0) {
            // The lone byte's value is taken as a code point, so a single 0xE9 becomes two bytes
            // and the output can outgrow the reserve.
            AppendUtf8(out, static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

// Unpaired surrogates become U+FFFD; a lone trailing byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, ByteOrder order)
{
    auto unitAt = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Combines the two bytes of a unit in the requested order.
        return order == ByteOrder::LittleEndian ? (second << 8 | first) : (first << 8 | second);
    };
    std::string out;
    out.reserve(bytes.size());
    // Integer division ignores an odd last byte.
    const std::size_t unitCount = bytes.size() / 2;
    for (std::size_t i = 0; i < unitCount; ++i) {
        const char32_t unit = unitAt(2 * i);
        const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
        const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        if (isHigh && i + 1 < unitCount) {
            const char32_t next = unitAt(2 * (i + 1));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a low surrogate without a high one, or a high surrogate not followed by a low
        // one (including at the end).
        AppendUtf8(out, (isHigh || isLow) ? kReplacementCharacter : unit);
    }
    return out;
}

}  // namespace

std::string DecodeTextToUtf8(std::string_view bytes)
{
    // Without any BOM the bytes are treated as UTF-8 and repaired.
    if (bytes.starts_with(kUtf8Bom))
        return RepairUtf8(bytes.substr(kUtf8Bom.size()));
    if (bytes.starts_with(kUtf16LeBom))
        return Utf16ToUtf8(bytes.substr(kUtf16LeBom.size()), ByteOrder::LittleEndian);
    if (bytes.starts_with(kUtf16BeBom))
        return Utf16ToUtf8(bytes.substr(kUtf16BeBom.size()), ByteOrder::BigEndian);
    return RepairUtf8(bytes);
}

std::size_t Utf8CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += IsUtf8ContinuationByte(c) ? 0 : 1;
    return count;
}

std::string_view FirstCharacters(std::string_view text, std::size_t characters)
{
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        // Stops at the first byte of the character numbered `characters` from 0, so the
        // continuation bytes of the last kept character are included; for "aéb" with 2 the cut
        // comes before 'b', and with 0 the result is empty.
        if (!IsUtf8ContinuationByte(text[end]) && seen++ == characters)
            break;
    }
    return text.substr(0, end);
}

}  // namespace homepanel
