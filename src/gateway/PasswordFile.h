#pragma once
// The broker password lives in a file of its own, never in the INI file. A
// file that others than its owner can read would leak it, one they can write
// would choose the password: both are refused, as is anything but a regular
// file (checked before opening: a FIFO would hang the start) and a file
// holding a NUL byte.
#include <cstddef>
#include <string>

#include "common/Expected.h"
#include "gateway/StartError.h"

namespace homepanel::gateway {

// The file's first line without its line end, or why the file is refused
// (naming it).
// The longest password taken; a longer first line is refused.
constexpr std::size_t kLongestPassword = 4096;
Expected<std::string, StartError> ReadPasswordFile(const std::string& path);

}  // namespace homepanel::gateway
