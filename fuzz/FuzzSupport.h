#pragma once
// What every fuzz target shares: a check that stops the run with the failing
// input written as a C string literal, so a finding can be pasted into a test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace homepanel::fuzz {

// The bytes as a C string literal: printable ASCII kept, the rest escaped.
// A hex escape is closed with "" before a hex digit, which it would swallow.
inline std::string CLiteral(std::string_view bytes)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const auto isHexDigit = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    };
    std::string literal = "\"";
    bool afterHexEscape = false;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (afterHexEscape && isHexDigit(ch))
            literal += "\"\"";
        afterHexEscape = false;
        if (ch == '"' || ch == '\\') {
            literal += '\\';
            literal += ch;
        } else if (byte >= 0x20 && byte < 0x7F) {
            literal += ch;
        } else {
            literal += "\\x";
            literal += kHexDigits[byte >> 4];
            literal += kHexDigits[byte & 0xF];
            afterHexEscape = true;
        }
    }
    return literal + "\"";
}

// Stops the run: libFuzzer sees the abort, saves the input as a crash artifact
// and the message names what was broken.
[[noreturn]] inline void Fail(const char* condition, const char* file, int line, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace homepanel::fuzz

// The detail expression is evaluated only when the check fails, so building
// the message costs nothing on the fast path.
#define FUZZ_REQUIRE(condition, detail)                                                                                \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::homepanel::fuzz::Fail(#condition, __FILE__, __LINE__, (detail));                                         \
    } while (false)
