#pragma once
// Everything that configures the simulated controller, settable from code (tests,
// soak runs) and from the command line (SimCommandLine).
#include <QHostAddress>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace homepanel::sim {

inline constexpr quint16 kDefaultPort = 4197;
inline constexpr std::chrono::milliseconds kDefaultFrameInterval{250};
// Consecutive messages on one connection keep at least this much quiet time
// between them, so a panel that takes one read event as one message sees them
// apart. A lone message goes out at once.
inline constexpr std::chrono::milliseconds kDefaultMessageGap{10};
// Fixed by default so that two runs with the same options behave alike.
inline constexpr std::uint32_t kDefaultSeed = 4197;

// Pauses of the reply faults.
inline constexpr std::chrono::milliseconds kSplitPause{40};  // between the two halves
inline constexpr std::chrono::milliseconds kDripPause{3};    // between two bytes
inline constexpr std::chrono::milliseconds kGlueWait{100};   // longest a reply waits for a partner
inline constexpr std::chrono::milliseconds kDefaultGarbageInterval{700};
inline constexpr std::size_t kMaxGarbageBurst = 48;  // shorter than every sensor frame
inline constexpr std::size_t kMaxFloodBytes = 16 * 1024 * 1024;

// The fault switches. All off is a well-behaved controller.
struct FaultOptions {
    std::chrono::milliseconds closeAfter{0};  // close each connection this long after accept; 0 = never
    std::chrono::milliseconds resetAfter{0};  // abort each connection with a reset; 0 = never
    bool garbage = false;                     // now and then a burst of random bytes on every connection
    std::chrono::milliseconds garbageInterval{kDefaultGarbageInterval};
    bool splitReplies = false;   // each reply in two writes with a pause between
    bool glueReplies = false;    // two replies in one write
    bool dripReplies = false;    // each reply one byte per write
    std::size_t floodBytes = 0;  // one burst of this many random bytes right after accept
    bool silent = false;         // accept, read and drop everything, never send a byte
    // A frozen path: from freezeAfter after the start, for freezeFor, no byte
    // moves either way on any connection, and none is lost unless the peer
    // resets its connection meanwhile (then what it sent is dropped, as a
    // reset drops it in a real network). 0 = never.
    std::chrono::milliseconds freezeAfter{0};
    std::chrono::milliseconds freezeFor{0};

    bool operator==(const FaultOptions&) const = default;
};

struct SimOptions {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = kDefaultPort;                                     // 0 = any free port
    std::optional<quint16> sensorPort;                               // frames only; 0 = any free port
    std::chrono::milliseconds frameInterval{kDefaultFrameInterval};  // 0 = no frames
    std::chrono::milliseconds messageGap{kDefaultMessageGap};
    // A slow controller: each command is carried out, and answered, this long
    // after it arrived, in the order of arrival.
    std::chrono::milliseconds latency{0};
    // Replies held on their way: each leaves this long after its command was
    // carried out, in order.
    std::chrono::milliseconds holdReplies{0};
    std::uint32_t seed = kDefaultSeed;
    FaultOptions faults;
};

}  // namespace homepanel::sim
