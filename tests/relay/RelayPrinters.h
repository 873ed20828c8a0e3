/*
 * Teaches GoogleTest to print the relay outcome types readably, so a failed comparison shows relay
 * numbers, states and report kinds. Each report alternative gets its own PrintTo inside namespace
 * report, beside the types it prints.
 */
#pragma once
// Readable failure messages for the relay outcomes.
#include <ostream>

#include "relay/RelayReply.h"
#include "relay/RelayStateReport.h"

namespace homepanel {

inline void PrintTo(const LampUpdate& update, std::ostream* os)
{
    *os << "relay " << update.relay << (update.state == LampState::Lit ? " lit" : " unlit");
}

// Prints the status text in quotes or "none", the update count, each update, and whether the text
// was handed over as a state report.
inline void PrintTo(const RelayReplyOutcome& outcome, std::ostream* os)
{
    *os << "{status " << (outcome.statusText ? '"' + *outcome.statusText + '"' : std::string("none")) << ", "
        << outcome.lampUpdates.size() << " updates";
    for (const LampUpdate& update : outcome.lampUpdates) {
        *os << "; ";
        PrintTo(update, os);
    }
    *os << (outcome.stateReport ? ", state report}" : "}");
}

namespace report {

inline void PrintTo(const NotAReport&, std::ostream* os)
{
    *os << "not a report";
}
inline void PrintTo(const Ignored&, std::ostream* os)
{
    *os << "ignored";
}
inline void PrintTo(const ConversionFailure& failure, std::ostream* os)
{
    *os << "conversion failure on '" << failure.fieldText << "'";
}
inline void PrintTo(const States& states, std::ostream* os)
{
    *os << "lit:";
    for (const LampUpdate& update : states.updates)
        if (update.state == LampState::Lit)
            *os << ' ' << update.relay;
}

}  // namespace report
}  // namespace homepanel
