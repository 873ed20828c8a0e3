#include "config/IniFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace homepanel {
namespace {

std::filesystem::path PathFromUtf8(const std::string& utf8)
{
    const auto* begin = reinterpret_cast<const char8_t*>(utf8.data());
    return std::filesystem::path(std::u8string(begin, begin + utf8.size()));
}

}  // namespace

IniDocument ReadIniFile(const std::string& path)
{
    const std::filesystem::path filePath = PathFromUtf8(path);
    // Only regular files: opening a FIFO or a device could block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(filePath, error)) return {};

    std::ifstream file(filePath, std::ios::binary);
    if (!file) return {};
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return {};
    return IniDocument::Parse(bytes);
}

}  // namespace homepanel
