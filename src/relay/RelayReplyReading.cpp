#include "relay/RelayReplyReading.h"

namespace homepanel {

RelayReplyReading ReadRelayReply(std::string_view text)
{
    RelayReplyOutcome outcome = InterpretRelayReply(text);
    RelayReplyReading reading;
    reading.statusText = std::move(outcome.statusText);
    reading.acknowledged = std::move(outcome.lampUpdates);
    if (!outcome.stateReport)
        return reading;
    reading.report = ParseRelayStateReport(text);
    return reading;
}

}  // namespace homepanel
