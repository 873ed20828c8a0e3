#include "bridge/LogText.h"

namespace homepanel {

std::string LoggableText(std::string_view bytes, std::size_t maxBytes)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string text;
    const std::string_view shown = bytes.substr(0, maxBytes);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0xF];
        }
    }
    if (shown.size() < bytes.size())
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

}  // namespace homepanel
