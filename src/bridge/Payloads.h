#pragma once
// The payload words on our topics, for the bridge that reads and writes them
// and for the discovery documents that tell Home Assistant what they are.
#include <string_view>

namespace homepanel::payload {

inline constexpr std::string_view kOn = "ON";
inline constexpr std::string_view kOff = "OFF";
inline constexpr std::string_view kToggle = "TOGGLE";
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

inline std::string_view OnOff(bool on)
{
    return on ? kOn : kOff;
}

}  // namespace homepanel::payload
