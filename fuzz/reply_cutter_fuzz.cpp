// RelayReplyCutter against a reference worked out here over the whole stream
// at once: however the bytes are split into reads, the same replies come out,
// the same bytes are dropped and the same unfinished tail is held. Each reply
// ends in ",OK", is at most the limit long and never starts with CR or LF.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "bridge/RelayReplyCutter.h"

namespace {

using homepanel::kMaxReplyBytes;
using homepanel::RelayReplyCutter;
using homepanel::fuzz::CLiteral;

struct Expected {
    std::vector<std::string> replies;
    std::size_t dropped = 0;
    std::size_t held = 0;
};

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Skip line ends, find the next ",OK": a reply within the limit is kept, a
// longer one dropped; no ",OK" left: the rest is held while it fits, else it
// is being dropped.
Expected Reference(std::string_view stream)
{
    Expected expected;
    std::size_t i = 0;
    while (i < stream.size()) {
        while (i < stream.size() && IsLineEnd(stream[i]))
            ++i;
        if (i == stream.size())
            break;
        const std::size_t terminator = stream.find(",OK", i);
        if (terminator == std::string_view::npos) {
            const std::size_t rest = stream.size() - i;
            if (rest < kMaxReplyBytes)
                expected.held = rest;
            else
                expected.dropped += rest;
            break;
        }
        const std::size_t end = terminator + 3;
        if (end - i <= kMaxReplyBytes)
            expected.replies.emplace_back(stream.substr(i, end - i));
        else
            expected.dropped += end - i;
        i = end;
    }
    return expected;
}

}  // namespace

// Layout: byte 0 seeds the read sizes; the rest is the stream. Read k takes
// 1 + (seed * (k + 1)) % 97 bytes, so splits land everywhere, terminators included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const std::string_view stream = homepanel::fuzz::AsText(data + 1, size - 1);

    RelayReplyCutter cutter;
    Expected got;
    std::size_t offset = 0;
    for (std::size_t read = 0; offset < stream.size(); ++read) {
        const std::size_t length = std::min<std::size_t>(1 + (seed * (read + 1)) % 97, stream.size() - offset);
        RelayReplyCutter::Result result = cutter.Feed(stream.substr(offset, length));
        offset += length;
        FUZZ_REQUIRE(cutter.HeldBytes() < kMaxReplyBytes, "held " + std::to_string(cutter.HeldBytes()));
        for (std::string& reply : result.replies) {
            FUZZ_REQUIRE(reply.size() <= kMaxReplyBytes && reply.ends_with(",OK") && !IsLineEnd(reply.front()),
                         "bad reply " + CLiteral(reply));
            got.replies.push_back(std::move(reply));
        }
        got.dropped += result.droppedBytes;
    }
    got.held = cutter.HeldBytes();

    const Expected expected = Reference(stream);
    FUZZ_REQUIRE(got.replies == expected.replies, "replies differ from the reference for " + CLiteral(stream));
    FUZZ_REQUIRE(got.dropped == expected.dropped, "dropped " + std::to_string(got.dropped) + ", expected " +
                                                      std::to_string(expected.dropped) + " for " + CLiteral(stream));
    FUZZ_REQUIRE(got.held == expected.held, "held " + std::to_string(got.held) + ", expected " +
                                                std::to_string(expected.held) + " for " + CLiteral(stream));
    return 0;
}
