#pragma once
// How many relays and channels the controller has. Every table, array and loop
// over them is sized from here.

namespace homepanel {

inline constexpr int kRelayCount = 32;  // relays 1 … kRelayCount
inline constexpr int kFirstRelay = 1;
inline constexpr int kLastRelay = kRelayCount;
inline constexpr int kDigitalInputCount = 16;      // inputs 1 … 16
inline constexpr int kAnalogChannelCount = 16;     // analog channels 1 … 16
inline constexpr int kTemperatureSensorCount = 5;  // temperature sensors 1 … 5

}  // namespace homepanel
