#include "gateway/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace homepanel::gateway {
namespace {

constexpr const char* kNotRegular = "is not a regular file";

std::string CannotRead(int error)
{
    return std::string("cannot be read: ") + std::strerror(error);
}

}  // namespace

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::variant<std::string, std::string> RegularFile::ReadUpTo(std::size_t maxBytes) const
{
    std::string content(maxBytes, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(m_fd, content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::variant<std::string, std::string>(std::in_place_index<1>, CannotRead(errno));
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(content));
}

std::variant<RegularFile, std::string> OpenRegularFile(const std::string& path)
{
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return CannotRead(errno);
    if (!S_ISREG(named.st_mode))
        return std::string(kNotRegular);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return CannotRead(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return std::string(kNotRegular);
    }
    return RegularFile(fd, opened);
}

RegularFileText ReadRegularFile(const std::string& path, std::size_t maxBytes)
{
    auto opened = OpenRegularFile(path);
    if (const auto* why = std::get_if<std::string>(&opened))
        return {{}, *why};
    auto read = std::get<RegularFile>(opened).ReadUpTo(maxBytes);
    if (read.index() == 1)
        return {{}, std::move(std::get<1>(read))};
    return {std::move(std::get<0>(read)), {}};
}

}  // namespace homepanel::gateway
