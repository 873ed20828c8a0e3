#pragma once
// The relay text protocol: every command the panel sends and every reply form
// it recognises. Plain 8-bit ASCII, no terminator, no line end.
#include <string>
#include <string_view>

#include "common/Counts.h"

namespace homepanel {

inline constexpr std::string_view kAllOnCommand = "RELAY-AON-255,1,1";
inline constexpr std::string_view kAllOffCommand = "RELAY-AOF-255,1,1";
inline constexpr std::string_view kStateQuery = "RELAY-STATE-255";

inline constexpr std::string_view kAllOnReply = "RELAY-AON-255,1,1,OK";
inline constexpr std::string_view kAllOffReply = "RELAY-AOF-255,1,1,OK";
inline constexpr std::string_view kStateReportPrefix = "RELAY-STATE-255,";

enum class RelayReplyForm { Key, Set };
enum class LampState { Unlit, Lit };

// "RELAY-KEY-255," N ",1" for relay N (1 … 32, decimal, no leading zeros).
std::string RelayCommand(int relay);

// "RELAY-KEY-255," N "," S ",OK" (or the SET form); S is 1 for Lit, 0 for Unlit.
std::string RelayAcknowledgement(RelayReplyForm form, int relay, LampState state);

}  // namespace homepanel
