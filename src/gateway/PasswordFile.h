#pragma once
// The broker password lives in a file of its own, never in the INI file. A
// file that others than its owner can read would leak it, so it is refused.
#include <string>
#include <variant>

namespace homepanel::gateway {

struct PasswordFileError {
    std::string text;  // names the file and why it is refused
};

// The file's first line without its line end.
std::variant<std::string, PasswordFileError> ReadPasswordFile(const std::string& path);

}  // namespace homepanel::gateway
