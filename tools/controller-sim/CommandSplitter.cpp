/*
 * A byte stream is split into commands of four fixed forms, and across calls any tail that could
 * still grow into a command is kept. Feed appends the new bytes to m_pending and tries every form
 * at each position. A complete match yields a command, a partial match at the end stops and waits
 * for more bytes, and anything else drops one byte and moves on. MakeCommand reads the relay
 * number and checks its range.
 */
#include "CommandSplitter.h"

#include <algorithm>
#include <array>
#include <optional>

#include "relay/RelayProtocol.h"

namespace homepanel::sim {
namespace {

// After two digits no more are read: "RELAY-KEY-255,123" stops at "12", then expects ",1" at '3'
// and does not match.
constexpr std::size_t kMaxRelayDigits = 2;

// A command form: a literal, optionally followed by a relay number and a
// second literal.
struct CommandForm {
    CommandKind kind;
    std::string_view prefix;
    bool hasRelayNumber;
    std::string_view suffix;
};

// When several forms could match at one position, Feed takes the first complete one in this order.
constexpr std::array kForms{
    CommandForm{CommandKind::Toggle, "RELAY-KEY-255,", true, ",1"},
    CommandForm{CommandKind::AllOn, kAllOnCommand, false, ""},
    CommandForm{CommandKind::AllOff, kAllOffCommand, false, ""},
    CommandForm{CommandKind::StateQuery, kStateQuery, false, ""},
};

enum class MatchState { NoMatch, NeedMore, Complete };

struct Match {
    MatchState state = MatchState::NoMatch;
    std::size_t length = 0;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares a literal at pos: NeedMore when the text ends inside it.
MatchState MatchLiteral(std::string_view text, std::size_t pos, std::string_view literal)
{
    const std::string_view rest = text.substr(pos);
    const std::size_t shared = std::min(rest.size(), literal.size());
    if (rest.substr(0, shared) != literal.substr(0, shared))
        return MatchState::NoMatch;
    // Text "REL" against the prefix "RELAY-KEY-255," agrees on its 3 characters, which is fewer
    // than the literal's length, so the result is NeedMore.
    return shared < literal.size() ? MatchState::NeedMore : MatchState::Complete;
}

Match MatchForm(std::string_view text, const CommandForm& form)
{
    MatchState state = MatchLiteral(text, 0, form.prefix);
    if (state != MatchState::Complete)
        return {state};
    std::size_t pos = form.prefix.size();
    if (form.hasRelayNumber) {
        std::size_t digits = 0;
        while (digits < kMaxRelayDigits && pos + digits < text.size() && IsDigit(text[pos + digits]))
            ++digits;
        // Text that ends right after the prefix or inside the digits could still become a command,
        // so it is kept rather than rejected.
        if (pos + digits == text.size())
            return {MatchState::NeedMore};  // more digits or the suffix may follow
        if (digits == 0)
            return {MatchState::NoMatch};
        pos += digits;
    }
    state = MatchLiteral(text, pos, form.suffix);
    if (state != MatchState::Complete)
        return {state};
    // The length covers the prefix, the digits and the suffix, and Feed advances by exactly that
    // much.
    return {MatchState::Complete, pos + form.suffix.size()};
}

SimCommand MakeCommand(const CommandForm& form, std::string_view text)
{
    SimCommand command{form.kind, 0, std::string(text)};
    if (!form.hasRelayNumber)
        return command;
    const std::string_view digits =
        text.substr(form.prefix.size(), text.size() - form.prefix.size() - form.suffix.size());
    int relay = 0;
    for (char c : digits)
        relay = relay * 10 + (c - '0');
    // "RELAY-KEY-255,05,1" becomes UnknownRelay, as does a number outside kFirstRelay..kLastRelay.
    // It still counts as a complete command and uses up its text.
    const bool leadingZero = digits.size() > 1 && digits.front() == '0';
    if (leadingZero || relay < kFirstRelay || relay > kLastRelay)
        command.kind = CommandKind::UnknownRelay;
    else
        command.relay = relay;
    return command;
}

}  // namespace

SplitResult CommandSplitter::Feed(std::string_view bytes)
{
    m_pending.append(bytes);
    const std::string_view text = m_pending;
    SplitResult result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        bool mayContinue = false;
        std::optional<SimCommand> command;
        for (const CommandForm& form : kForms) {
            const Match match = MatchForm(rest, form);
            if (match.state == MatchState::Complete) {
                command = MakeCommand(form, rest.substr(0, match.length));
                break;
            }
            // One form still in progress is enough to keep the rest instead of dropping it.
            mayContinue = mayContinue || match.state == MatchState::NeedMore;
        }
        if (command) {
            pos += command->text.size();
            result.commands.push_back(std::move(*command));
        } else if (mayContinue) {
            break;  // the start of a command: keep it for the next bytes
        } else {
            // Nothing can start here, so only this byte is dropped, and the next position may
            // still begin a command.
            ++pos;
            ++result.droppedBytes;
        }
    }
    // Only consumed bytes are removed; any partial command that is left gets completed by the next
    // Feed.
    m_pending.erase(0, pos);
    return result;
}

}  // namespace homepanel::sim
