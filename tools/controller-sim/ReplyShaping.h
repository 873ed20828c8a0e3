#pragma once
// How a reply is cut into writes under the reply faults. Pure.
#include <chrono>
#include <vector>

#include "OutgoingChunk.h"
#include "SimOptions.h"

namespace homepanel::sim {

enum class ReplyShape {
    Whole,  // one write
    Split,  // two writes, kSplitPause apart
    Drip,   // one write per byte, kDripPause apart
};

ReplyShape ReplyShapeFor(const FaultOptions& faults);

// The writes that carry `replies` (one reply, or several glued into one message).
// The first write waits `gap` after the previous message; the last one records
// the replies as completed. Nothing comes out for an empty message.
std::vector<OutgoingChunk> ShapeReplies(const QList<QByteArray>& replies, ReplyShape shape,
                                        std::chrono::milliseconds gap);

}  // namespace homepanel::sim
