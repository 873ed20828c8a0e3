#pragma once
// Opening a file named in the configuration without letting it hang the start
// or swap under us: anything but a regular file (a FIFO, a device, a folder)
// is refused before it is opened, since opening a FIFO for reading waits for
// a writer; the open itself does not block, and the file that was opened is
// judged again, so a name changed in between cannot slip a FIFO through.
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace homepanel::gateway {

class RegularFile {
public:
    RegularFile(int fd, const struct stat& info) : m_fd(fd), m_info(info) {}
    RegularFile(RegularFile&& other) noexcept : m_fd(other.m_fd), m_info(other.m_info) { other.m_fd = -1; }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    mode_t Mode() const { return m_info.st_mode; }
    // Up to maxBytes from the start; the reason in words when reading fails.
    std::variant<std::string, std::string> ReadUpTo(std::size_t maxBytes) const;

private:
    int m_fd;
    struct stat m_info;
};

// The file, or why not in words: "cannot be read: <system's reason>" or
// "is not a regular file".
std::variant<RegularFile, std::string> OpenRegularFile(const std::string& path);

// A regular file's first maxBytes, or why not in words (as above).
struct RegularFileText {
    std::string text;
    std::string problem;  // empty when read
};
RegularFileText ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace homepanel::gateway
