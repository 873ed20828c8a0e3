#include "ReplyShaping.h"

namespace homepanel::sim {

ReplyShape ReplyShapeFor(const FaultOptions& faults)
{
    if (faults.dripReplies)
        return ReplyShape::Drip;  // the finer cut wins when both are asked for
    if (faults.splitReplies)
        return ReplyShape::Split;
    return ReplyShape::Whole;
}

std::vector<OutgoingChunk> ShapeReplies(const QList<QByteArray>& replies, ReplyShape shape,
                                        std::chrono::milliseconds gap)
{
    const QByteArray message = replies.join();
    std::vector<OutgoingChunk> chunks;
    if (message.isEmpty())
        return chunks;
    switch (shape) {
    case ReplyShape::Whole: chunks.push_back(PlainChunk(message, gap)); break;
    case ReplyShape::Split: {
        const qsizetype firstPart = std::max<qsizetype>(1, message.size() / 2);
        chunks.push_back(PlainChunk(message.left(firstPart), gap));
        if (firstPart < message.size())
            chunks.push_back(PlainChunk(message.mid(firstPart), kSplitPause));
        break;
    }
    case ReplyShape::Drip:
        for (qsizetype i = 0; i < message.size(); ++i)
            chunks.push_back(PlainChunk(message.mid(i, 1), i == 0 ? gap : kDripPause));
        break;
    }
    chunks.back().completedReplies = replies;
    return chunks;
}

}  // namespace homepanel::sim
