#pragma once
// The broker password lives in a file of its own, never in the INI file. A
// file that others than its owner can read would leak it, one they can write
// would choose the password: both are refused, as is anything but a regular
// file (checked before opening: a FIFO would hang the start) and a file
// holding a NUL byte.
#include <string>
#include <variant>

#include "gateway/StartError.h"

namespace homepanel::gateway {

// The file's first line without its line end, or why the file is refused
// (naming it).
std::variant<std::string, StartError> ReadPasswordFile(const std::string& path);

}  // namespace homepanel::gateway
