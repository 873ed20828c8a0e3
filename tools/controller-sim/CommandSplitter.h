#pragma once
// Cuts the byte stream of a relay connection into commands. Commands carry no
// terminator, so each is recognised by its own known form at the start of the
// buffer: "RELAY-KEY-255," 1-2 digits ",1", the all-on and all-off commands and
// the state query. A byte that can begin no known form is dropped; a proper
// prefix of a form waits for more bytes. The buffer never holds more than a
// proper prefix of the longest form between two calls, whatever arrives.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace homepanel::sim {

enum class CommandKind {
    Toggle,        // "RELAY-KEY-255,N,1" with N a relay number 1 … 32
    UnknownRelay,  // the key form with any other N ("0", "33", "05")
    AllOn,
    AllOff,
    StateQuery,
};

struct SimCommand {
    CommandKind kind = CommandKind::StateQuery;
    int relay = 0;     // for Toggle; 0 otherwise
    std::string text;  // the command's bytes as received

    bool operator==(const SimCommand&) const = default;
};

struct SplitResult {
    std::vector<SimCommand> commands;
    std::size_t droppedBytes = 0;
};

class CommandSplitter {
public:
    // The longest command: "RELAY-KEY-255,NN,1".
    static constexpr std::size_t kLongestCommand = 18;

    // Takes the next bytes of the stream; returns the commands they complete, in
    // order, and how many bytes were dropped as matching no form.
    SplitResult Feed(std::string_view bytes);

    // Bytes held back as the beginning of a command (always < kLongestCommand).
    std::size_t PendingBytes() const { return m_pending.size(); }

private:
    std::string m_pending;
};

}  // namespace homepanel::sim
