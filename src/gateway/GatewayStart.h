#pragma once
// The gateway's start and run: command line, configuration, password file,
// then the event loop until SIGTERM, SIGINT or SIGHUP (or, with --remove, until
// every retained topic is cleared). Returns the exit code: 0 after --help,
// --version, a finished --remove or an orderly end; 1 when --remove could not
// finish; 2 when the start is refused (bad
// argument, bad configuration value, unusable password or CA file), with one
// line on standard error saying why.
#include <QCoreApplication>
#include <string>
#include <vector>

namespace homepanel::gateway {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // --remove could not reach the broker in time
inline constexpr int kExitRefused = 2;

int RunGateway(QCoreApplication& app, const std::vector<std::string>& args);

}  // namespace homepanel::gateway
