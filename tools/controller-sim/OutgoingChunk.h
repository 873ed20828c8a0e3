#pragma once
// One write on a simulated connection, with what it completes so that counters,
// log and signals follow what really went on the wire.
#include <QByteArray>
#include <QList>
#include <chrono>
#include <optional>

#include "sensor/SensorFrame.h"

namespace homepanel::sim {

struct OutgoingChunk {
    QByteArray bytes;
    // Least quiet time since the connection's previous write.
    std::chrono::milliseconds pauseBefore{0};
    QList<QByteArray> completedReplies;       // replies whose last byte this write carries
    std::optional<DecodedSensorFrame> frame;  // the frame this write carries whole
    bool garbage = false;
};

inline OutgoingChunk PlainChunk(QByteArray bytes, std::chrono::milliseconds pauseBefore)
{
    OutgoingChunk chunk;
    chunk.bytes = std::move(bytes);
    chunk.pauseBefore = pauseBefore;
    return chunk;
}

inline OutgoingChunk GarbageChunk(QByteArray bytes, std::chrono::milliseconds pauseBefore)
{
    OutgoingChunk chunk = PlainChunk(std::move(bytes), pauseBefore);
    chunk.garbage = true;
    return chunk;
}

inline OutgoingChunk FrameChunk(QByteArray bytes, std::chrono::milliseconds pauseBefore, DecodedSensorFrame record)
{
    OutgoingChunk chunk = PlainChunk(std::move(bytes), pauseBefore);
    chunk.frame = std::move(record);
    return chunk;
}

}  // namespace homepanel::sim
