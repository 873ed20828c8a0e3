#pragma once
// Opening a file named by the user without letting it hang the program or
// swap under us: anything but a regular file (a FIFO, a device, a folder) is
// refused, since opening a FIFO for reading waits for a writer and reading a
// device may never end. The open itself does not block, and the file that was
// opened is the one judged, so a name changed in between cannot slip a FIFO
// through. Paths are UTF-8, also on Windows.
#include <cstddef>
#include <limits>
#include <string>

#include "common/Expected.h"

namespace homepanel {

class RegularFile {
public:
    RegularFile(int fd, unsigned mode) : m_fd(fd), m_mode(mode) {}
    RegularFile(RegularFile&& other) noexcept : m_fd(other.m_fd), m_mode(other.m_mode) { other.m_fd = -1; }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    // The file's type and permission bits (st_mode).
    unsigned Mode() const { return m_mode; }
    // Up to maxBytes from the start, or why reading failed in words.
    Expected<std::string> ReadUpTo(std::size_t maxBytes) const;

private:
    int m_fd;
    unsigned m_mode;
};

constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

// The file, or why not in words: "cannot be read: <system's reason>" or
// "is not a regular file".
Expected<RegularFile> OpenRegularFile(const std::string& path);

// A regular file's first maxBytes, or why not in words (as above).
Expected<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace homepanel
