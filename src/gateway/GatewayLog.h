#pragma once
// The gateway's log: one line per event on standard error, each with a
// timestamp, so a service manager's journal or a terminal shows what happened.
// Chatty lines (every reconnect attempt, every relay reply) appear only with
// --verbose.
#include <string_view>

namespace homepanel::gateway {

void SetVerboseLogging(bool verbose);

void Log(std::string_view utf8Text);
void LogVerbose(std::string_view utf8Text);

}  // namespace homepanel::gateway
