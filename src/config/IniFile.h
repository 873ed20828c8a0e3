#pragma once
#include <string>

#include "config/IniDocument.h"

namespace homepanel {

// Reads the file at path (UTF-8 file name). A missing or unreadable file gives
// an empty document: every key then takes its default. Never writes anything.
IniDocument ReadIniFile(const std::string& path);

}  // namespace homepanel
