#include "gateway/PasswordFile.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "common/RegularFile.h"

namespace homepanel::gateway {
namespace {

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

std::string ModeText(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

Unexpected<StartError> Refused(const std::string& path, const std::string& why)
{
    return {StartError{"password file " + Quoted(path) + " " + why}};
}

}  // namespace

Expected<std::string, StartError> ReadPasswordFile(const std::string& path)
{
    const auto opened = OpenRegularFile(path);
    if (!opened)
        return Refused(path, opened.error());
    const RegularFile& file = *opened;
    if ((file.Mode() & (S_IRGRP | S_IROTH)) != 0)
        return Refused(path, "can be read by others than its owner (mode " + ModeText(file.Mode()) +
                                 "); allow only the owner: chmod 600 " + Quoted(path));
    // Whoever can write the file chooses the password the gateway sends.
    if ((file.Mode() & (S_IWGRP | S_IWOTH)) != 0)
        return Refused(path, "can be changed by others than its owner (mode " + ModeText(file.Mode()) +
                                 "); allow only the owner: chmod 600 " + Quoted(path));
    const auto read = file.ReadUpTo(kLongestPassword + 1);
    if (!read)
        return Refused(path, read.error());
    const std::string& content = *read;
    const std::size_t lineEnd = content.find('\n');
    if (std::min(lineEnd, content.size()) > kLongestPassword)
        return Refused(path, "has a first line longer than " + std::to_string(kLongestPassword) + " bytes");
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
