#include "RelayBank.h"

#include "relay/RelayProtocol.h"

namespace homepanel::sim {
namespace {

constexpr int kRelaysPerField = 8;
constexpr int kReportFields = 4;
constexpr std::string_view kReportTail = "OK";

}  // namespace

std::optional<std::string> RelayBank::Apply(const SimCommand& command)
{
    switch (command.kind) {
    case CommandKind::Toggle: {
        if (command.relay < kFirstRelay || command.relay > kLastRelay)
            break;
        bool& relay = m_states[static_cast<std::size_t>(command.relay - 1)];
        relay = !relay;
        return RelayAcknowledgement(RelayReplyForm::Key, command.relay, relay ? LampState::Lit : LampState::Unlit);
    }
    case CommandKind::AllOn: m_states.fill(true); return std::string(kAllOnReply);
    case CommandKind::AllOff: m_states.fill(false); return std::string(kAllOffReply);
    case CommandKind::StateQuery: return StateReport();
    case CommandKind::UnknownRelay: break;
    }
    return std::nullopt;
}

std::string RelayBank::StateReport() const
{
    std::string report(kStateReportPrefix);
    // Field 1 carries the highest group of eight: the relay word, high byte first.
    for (int field = kReportFields - 1; field >= 0; --field) {
        int value = 0;
        for (int bit = 0; bit < kRelaysPerField; ++bit) {
            if (m_states[static_cast<std::size_t>(field * kRelaysPerField + bit)])
                value |= 1 << bit;
        }
        report += std::to_string(value);
        report += ',';
    }
    report += kReportTail;
    return report;
}

void RelayBank::Set(int relay, RelaySwitch state)
{
    if (relay < kFirstRelay || relay > kLastRelay)
        return;
    m_states[static_cast<std::size_t>(relay - 1)] = state == RelaySwitch::On;
}

}  // namespace homepanel::sim
