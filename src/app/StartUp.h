#pragma once
// Program start-up: theme, the main window, the event loop. Every path ends
// with exit code 0; a start-up that fails shows one error box and ends
// without showing the window.
#include <string>

class QApplication;

namespace homepanel {

// Runs the whole program on an existing application object, reading the
// configuration from configFilePath. Returns the exit code (always 0).
int RunHomePanel(QApplication& app, const std::string& configFilePath);

// The configuration file beside the running executable.
std::string DefaultConfigFilePath();

}  // namespace homepanel
