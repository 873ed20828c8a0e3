#include "bridge/PemCertificate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace homepanel {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
constexpr unsigned char kDerSequence = 0x30;

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool IsLineBlank(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

// The bytes of a base64 body (line breaks allowed, '=' padding only at the
// end); nullopt when it is not base64.
std::optional<std::string> DecodeBase64(std::string_view body)
{
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t characters = 0;
    std::size_t padding = 0;
    for (const char c : body) {
        if (IsLineBlank(c))
            continue;
        if (c == '=') {
            ++padding;
            ++characters;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding > 0)
            return std::nullopt;
        ++characters;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    if (characters == 0 || characters % 4 != 0 || padding > 2)
        return std::nullopt;
    return bytes;
}

// A DER SEQUENCE whose length field covers exactly the rest of the bytes.
bool IsOneDerSequence(std::string_view der)
{
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != kDerSequence)
        return false;
    const auto first = static_cast<unsigned char>(der[1]);
    std::size_t length = first;
    std::size_t header = 2;
    if (first & 0x80) {
        const std::size_t lengthBytes = first & 0x7F;
        if (lengthBytes == 0 || lengthBytes > 4 || der.size() < 2 + lengthBytes)
            return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
        header += lengthBytes;
    }
    return der.size() == header + length;
}

}  // namespace

bool HoldsPemCertificate(std::string_view bytes)
{
    std::size_t from = 0;
    while ((from = bytes.find(kBegin, from)) != std::string_view::npos) {
        const std::size_t bodyStart = from + kBegin.size();
        const std::size_t end = bytes.find(kEnd, bodyStart);
        if (end == std::string_view::npos)
            return false;
        const std::optional<std::string> der = DecodeBase64(bytes.substr(bodyStart, end - bodyStart));
        if (der && IsOneDerSequence(*der))
            return true;
        from = end + kEnd.size();
    }
    return false;
}

}  // namespace homepanel
