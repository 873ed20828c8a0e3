#pragma once
// Cuts the relay connection's byte stream into whole replies. Every reply the
// controller sends ends in ",OK"; TCP may glue several into one read or split
// one across reads, and the gateway must not miss a confirmation.
//
// Rules: a reply ends right after each ",OK"; CR and LF between replies are
// skipped (inside a reply they are kept); a reply longer than kMaxReplyBytes
// (",OK" included) is dropped whole, up to and including its ",OK", and
// counted in droppedBytes. At most kMaxReplyBytes are ever held.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace homepanel {

inline constexpr std::size_t kMaxReplyBytes = 4096;
inline constexpr std::string_view kReplyTerminator = ",OK";

class RelayReplyCutter {
public:
    struct Result {
        std::vector<std::string> replies;  // whole replies in arrival order, each ending in ",OK"
        std::size_t droppedBytes = 0;      // > 0: an overlong reply was (partly) dropped in this feed
    };

    Result Feed(std::string_view bytes);

    // Forgets the unfinished reply: call when the relay connection is re-opened,
    // so the tail of the old stream cannot glue onto the new one.
    void Reset();

    // Bytes of the unfinished reply currently held (for tests and fuzzing).
    std::size_t HeldBytes() const { return m_held.size(); }

private:
    std::string m_held;
    bool m_discarding = false;  // inside an overlong reply: drop until its ",OK"
    std::string m_discardTail;  // last bytes seen while discarding, to spot ",OK" across feeds
};

}  // namespace homepanel
