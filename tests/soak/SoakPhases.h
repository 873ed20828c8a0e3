#pragma once
// What the controller does wrong during each phase of the soak, on the relay
// connection and on the sensor connection. Every phase gets fresh simulators,
// so its relays start all off: a state report is then short enough that even
// a split reply never cuts it behind its prefix (that half would be a report
// with a bad field, which the panel rightly reports in an error box).
#include <array>
#include <chrono>
#include <cstddef>

#include "SimOptions.h"

namespace homepanel::test {

using namespace std::chrono_literals;

// More than a megabyte in one burst, right after the accept.
inline constexpr std::size_t kFloodBytes = 3 * 512 * 1024;

struct SoakPhase {
    const char* name;
    sim::FaultOptions relay;   // the controller answering the relay connection
    sim::FaultOptions sensor;  // the controller pushing frames on the sensor connection
};

// Run in this order, then again from the top while the fault time lasts. Close
// and reset times are shorter than the 3 s reconnect interval, so every tick
// finds a connection to re-open.
inline const std::array<SoakPhase, 9> kFaultPhases{{
    {"peers close", {.closeAfter = 800ms}, {.closeAfter = 1300ms}},
    {"peers reset", {.resetAfter = 600ms}, {.resetAfter = 1100ms}},
    {"garbage", {.garbage = true, .garbageInterval = 90ms}, {.garbage = true, .garbageInterval = 70ms}},
    {"split replies", {.splitReplies = true}, {.garbage = true, .garbageInterval = 150ms}},
    {"glued replies", {.glueReplies = true}, {}},
    {"floods", {.closeAfter = 2500ms, .floodBytes = kFloodBytes}, {.closeAfter = 2500ms, .floodBytes = kFloodBytes}},
    {"silent controller", {.silent = true}, {.silent = true}},
    {"one byte at a time", {.dripReplies = true}, {}},
    {"everything at once",
     {.resetAfter = 2000ms, .garbage = true, .garbageInterval = 120ms, .glueReplies = true},
     {.closeAfter = 1700ms, .garbage = true, .garbageInterval = 100ms, .floodBytes = kFloodBytes}},
}};

inline const SoakPhase kCleanPhase{"clean", {}, {}};

}  // namespace homepanel::test
