#pragma once
// Bytes from the broker or the controller, made safe to put in a log line:
// printable ASCII kept, every other byte as \xNN, cut after a few dozen bytes
// so a long payload cannot make a long line.
#include <cstddef>
#include <string>
#include <string_view>

namespace homepanel {

inline constexpr std::size_t kLoggedBytes = 64;

std::string LoggableText(std::string_view bytes, std::size_t maxBytes = kLoggedBytes);

}  // namespace homepanel
