#include "gateway/PasswordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::variant<std::string, PasswordFileError> ReadPasswordFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return PasswordFileError{"password file " + Quoted(path) + " cannot be read: " + std::strerror(errno)};
    // Judge the file that was opened, not whatever the name points at later.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return PasswordFileError{"password file " + Quoted(path) + " is not a regular file"};
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        return PasswordFileError{"password file " + Quoted(path) + " can be read by others than its owner (mode " +
                                 ModeText(info.st_mode) + "); allow only the owner: chmod 600 " + Quoted(path)};
    }
    std::string content(kLongestPassword + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return PasswordFileError{"password file " + Quoted(path) + " cannot be read: " + std::strerror(error)};
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(filled);
    const std::size_t lineEnd = content.find('\n');
    if (std::min(lineEnd, filled) > kLongestPassword)
        return PasswordFileError{"password file " + Quoted(path) + " has a first line longer than 4096 bytes"};
    std::string password = content.substr(0, lineEnd);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

}  // namespace homepanel::gateway
