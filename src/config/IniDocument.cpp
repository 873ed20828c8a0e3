#include "config/IniDocument.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace homepanel {
namespace {

constexpr std::size_t kMaxValueCharacters = 2047;
constexpr std::string_view kBlanks = " \t\r";
constexpr char kCommentMark = ';';
constexpr char kNameSeparator = '\n';  // cannot occur inside a name read from a line

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class ByteOrder { LittleEndian, BigEndian };

void AppendUtf8(std::string& out, char32_t c)
{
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

bool IsContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// there is none (stray continuation byte, truncated, overlong, surrogate, > U+10FFFF).
std::size_t ValidSequenceLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t c = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; c = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; c = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; c = lead & 0x07; }
    else return 0;
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuationByte(b)) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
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
        return order == ByteOrder::LittleEndian ? (second << 8 | first) : (first << 8 | second);
    };
    std::string out;
    out.reserve(bytes.size());
    const std::size_t unitCount = bytes.size() / 2;
    for (std::size_t i = 0; i < unitCount; ++i) {
        const char32_t unit = unitAt(2 * i);
        const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
        const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        if (isHigh && i + 1 < unitCount) {
            const char32_t next = unitAt(2 * (i + 1));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (isHigh || isLow) ? kReplacementCharacter : unit);
    }
    return out;
}

std::string DecodeToUtf8(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8Bom)) return RepairUtf8(bytes.substr(kUtf8Bom.size()));
    if (bytes.starts_with(kUtf16LeBom)) return Utf16ToUtf8(bytes.substr(kUtf16LeBom.size()), ByteOrder::LittleEndian);
    if (bytes.starts_with(kUtf16BeBom)) return Utf16ToUtf8(bytes.substr(kUtf16BeBom.size()), ByteOrder::BigEndian);
    return RepairUtf8(bytes);
}

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string_view StripEnclosingQuotes(std::string_view value)
{
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The first kMaxValueCharacters characters of valid UTF-8, never splitting one.
std::string_view CutToMaxCharacters(std::string_view value)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (IsContinuationByte(static_cast<unsigned char>(value[i]))) continue;
        if (characters == kMaxValueCharacters) return value.substr(0, i);
        ++characters;
    }
    return value;
}

std::string LookupKey(std::string_view section, std::string_view key)
{
    std::string result;
    result.reserve(section.size() + 1 + key.size());
    auto appendLower = [&](std::string_view name) {
        for (char c : name) result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    appendLower(section);
    result += kNameSeparator;
    appendLower(key);
    return result;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes)
{
    IniDocument document;
    const std::string text = DecodeToUtf8(bytes);
    std::string_view rest = text;
    std::optional<std::string> section;  // nothing before the first section header

    while (!rest.empty()) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, lineEnd));
        rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);

        if (line.empty() || line.front() == kCommentMark) continue;
        if (line.front() == '[') {
            // Text after the closing bracket is ignored; an unclosed header still names its section.
            const std::string_view inner = line.substr(1);
            section = std::string(Trim(inner.substr(0, inner.find(']'))));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!section || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) continue;
        const std::string_view value = CutToMaxCharacters(StripEnclosingQuotes(Trim(line.substr(equals + 1))));
        // emplace keeps the first occurrence.
        document.m_values.emplace(LookupKey(*section, key), std::string(value));
    }
    return document;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const
{
    const auto found = m_values.find(LookupKey(section, key));
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const
{
    std::optional<std::string> value = Find(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

}  // namespace homepanel
