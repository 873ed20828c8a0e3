#include "relay/RelayReply.h"

#include <algorithm>
#include <array>

namespace homepanel {
namespace {

constexpr std::array kAcknowledgementForms{RelayReplyForm::Set, RelayReplyForm::Key};

// One entry of the check table: the text matches when it begins with any of
// the literals, and the outcome is then handed back as it stands.
struct ReplyCheck {
    std::vector<std::string> literals;
    RelayReplyOutcome outcome;

    bool Matches(std::string_view text) const
    {
        return std::any_of(literals.begin(), literals.end(),
                           [text](const std::string& literal) { return text.starts_with(literal); });
    }
};

ReplyCheck RelayCheck(int relay, LampState state)
{
    ReplyCheck check;
    for (RelayReplyForm form : kAcknowledgementForms)
        check.literals.push_back(RelayAcknowledgement(form, relay, state));
    const char* stateWord = state == LampState::Lit ? " ON OK!" : " OFF OK!";
    check.outcome.statusText = "Relay-" + std::to_string(relay) + stateWord;
    check.outcome.lampUpdates = {LampUpdate{relay, state}};
    return check;
}

ReplyCheck AllRelaysCheck(std::string_view literal, std::string_view statusText, LampState state)
{
    ReplyCheck check;
    check.literals = {std::string(literal)};
    check.outcome.statusText = std::string(statusText);
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay)
        check.outcome.lampUpdates.push_back(LampUpdate{relay, state});
    return check;
}

ReplyCheck StateReportCheck()
{
    ReplyCheck check;
    check.literals = {std::string(kStateReportPrefix)};
    check.outcome.stateReport = true;
    return check;
}

// Relay 1 on, relay 1 off, ... relay 32 off, all on, all off, state report.
std::vector<ReplyCheck> BuildReplyChecks()
{
    std::vector<ReplyCheck> checks;
    checks.reserve(2 * kRelayCount + 3);
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        checks.push_back(RelayCheck(relay, LampState::Lit));
        checks.push_back(RelayCheck(relay, LampState::Unlit));
    }
    checks.push_back(AllRelaysCheck(kAllOnReply, "ALL RELAY in ON!", LampState::Lit));
    checks.push_back(AllRelaysCheck(kAllOffReply, "ALL RELAY in OFF!", LampState::Unlit));
    checks.push_back(StateReportCheck());
    return checks;
}

const std::vector<ReplyCheck>& ReplyChecks()
{
    static const std::vector<ReplyCheck> checks = BuildReplyChecks();
    return checks;
}

}  // namespace

RelayReplyOutcome InterpretRelayReply(std::string_view text)
{
    // No literal is a prefix of another, so at most one check can match and
    // stopping at the first match gives the same outcome as running them all.
    const auto& checks = ReplyChecks();
    const auto match =
        std::find_if(checks.begin(), checks.end(), [text](const ReplyCheck& check) { return check.Matches(text); });
    return match == checks.end() ? RelayReplyOutcome{} : match->outcome;
}

}  // namespace homepanel
