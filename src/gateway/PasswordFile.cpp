#include "gateway/PasswordFile.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "gateway/RegularFile.h"

namespace homepanel::gateway {
namespace {

constexpr std::size_t kLongestPassword = 4096;

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

StartError Refused(const std::string& path, const std::string& why)
{
    return StartError{"password file " + Quoted(path) + " " + why};
}

}  // namespace

std::variant<std::string, StartError> ReadPasswordFile(const std::string& path)
{
    auto opened = OpenRegularFile(path);
    if (const auto* why = std::get_if<std::string>(&opened))
        return Refused(path, *why);
    const RegularFile& file = std::get<RegularFile>(opened);
    if ((file.Mode() & (S_IRGRP | S_IROTH)) != 0)
        return Refused(path, "can be read by others than its owner (mode " + ModeText(file.Mode()) +
                                 "); allow only the owner: chmod 600 " + Quoted(path));
    // Whoever can write the file chooses the password the gateway sends.
    if ((file.Mode() & (S_IWGRP | S_IWOTH)) != 0)
        return Refused(path, "can be changed by others than its owner (mode " + ModeText(file.Mode()) +
                                 "); allow only the owner: chmod 600 " + Quoted(path));
    auto read = file.ReadUpTo(kLongestPassword + 1);
    if (read.index() == 1)
        return Refused(path, std::get<1>(read));
    const std::string& content = std::get<0>(read);
    const std::size_t lineEnd = content.find('\n');
    if (std::min(lineEnd, content.size()) > kLongestPassword)
        return Refused(path, "has a first line longer than 4096 bytes");
    // The library takes the password as a C string: a NUL would cut it short
    // unseen. A file saved as UTF-16 is full of them.
    if (content.find('\0') != std::string::npos)
        return Refused(path, "holds a NUL byte; write the password as plain text (UTF-8)");
    std::string password = content.substr(0, lineEnd);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

}  // namespace homepanel::gateway
