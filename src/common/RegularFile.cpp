/*
 * Opens a user-named file for reading only if it is a regular file, judging it by name before the
 * open and again by the opened descriptor. The Windows and POSIX branches define the same small
 * set of helpers (open, query, type test, read, close), so the shared code below runs one path on
 * both. OpenRegularFile hands the descriptor to a RegularFile, which closes it in its destructor;
 * ReadRegularFile opens and reads in one call. Every failure becomes one of the two worded reasons
 * in the header.
 */
#include "common/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace homepanel {
namespace {

constexpr const char* kNotRegular = "is not a regular file";

std::string CannotRead(int error)
{
    return std::string("cannot be read: ") + std::strerror(error);
}

#ifdef _WIN32
using FileInfo = struct _stat64;

Expected<int> OpenForReading(const std::string& path)
{
    const auto* begin = reinterpret_cast<const char8_t*>(path.data());
    // The UTF-8 bytes are reinterpreted as char8_t so std::filesystem::path converts them to the
    // wide characters that _wstat64 and _wopen need.
    const std::filesystem::path wide(std::u8string(begin, begin + path.size()));
    // Judged by name first, as on POSIX: Windows refuses to open a folder
    // with "Permission denied", which would hide what is wrong.
    struct _stat64 named {};
    if (::_wstat64(wide.c_str(), &named) != 0)
        return Fail(CannotRead(errno));
    if ((named.st_mode & _S_IFMT) != _S_IFREG)
        return Fail(kNotRegular);
    // _O_BINARY stops line-end translation; _O_NOINHERIT keeps the descriptor out of child
    // processes.
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return Fail(CannotRead(errno));
    return fd;
}
int InfoOf(int fd, FileInfo& info)
{
    return ::_fstat64(fd, &info);
}
bool IsRegular(const FileInfo& info)
{
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}
int ReadSome(int fd, char* into, std::size_t count)
{
    // _read takes an unsigned count and returns int, so at most 2^30 bytes are asked for at once;
    // a shorter result is handled by the caller's loop.
    return ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
void Close(int fd)
{
    ::_close(fd);
}
#else
using FileInfo = struct stat;

Expected<int> OpenForReading(const std::string& path)
{
    // Judged by name first as well: opening some devices acts on them (a tape rewinds).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return Fail(CannotRead(errno));
    if (!S_ISREG(named.st_mode))
        return Fail(kNotRegular);
    // O_NONBLOCK keeps the open from waiting if a FIFO was swapped in after the stat; O_NOCTTY
    // stops a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail(CannotRead(errno));
    return fd;
}
int InfoOf(int fd, FileInfo& info)
{
    return ::fstat(fd, &info);
}
bool IsRegular(const FileInfo& info)
{
    return S_ISREG(info.st_mode);
}
ssize_t ReadSome(int fd, char* into, std::size_t count)
{
    return ::read(fd, into, count);
}
void Close(int fd)
{
    ::close(fd);
}
#endif

}  // namespace

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        Close(m_fd);
}

Expected<std::string> RegularFile::ReadUpTo(std::size_t maxBytes) const
{
    constexpr std::size_t kChunk = 64 * 1024;
    std::string content;
    // Grows by at most 64 KiB per pass, so kWholeFile never allocates everything up front; with
    // maxBytes 100000 the first pass asks for 65536 bytes and the next for the remaining 34464.
    while (content.size() < maxBytes) {
        const std::size_t filled = content.size();
        content.resize(filled + std::min(kChunk, maxBytes - filled));
        const auto got = ReadSome(m_fd, content.data() + filled, content.size() - filled);
        // An interrupted read drops the unused space it had reserved and retries.
        if (got < 0 && errno == EINTR) {
            content.resize(filled);
            continue;
        }
        if (got < 0)
            return Fail(CannotRead(errno));
        // Shrinks to what was really read; a read of 0 bytes is end of file and ends the loop.
        content.resize(filled + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    return content;
}

Expected<RegularFile> OpenRegularFile(const std::string& path)
{
    const Expected<int> fd = OpenForReading(path);
    if (!fd)
        return Fail(fd.error());
    FileInfo opened{};
    // The name may have changed between stat and open, so the opened descriptor is judged too; a
    // failed fstat also counts as not regular, and the descriptor is closed before returning.
    if (InfoOf(*fd, opened) != 0 || !IsRegular(opened)) {
        Close(*fd);
        return Fail(kNotRegular);
    }
    return RegularFile(*fd, static_cast<unsigned>(opened.st_mode));
}

Expected<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes)
{
    const auto opened = OpenRegularFile(path);
    if (!opened)
        return Fail(opened.error());
    return opened->ReadUpTo(maxBytes);
}

}  // namespace homepanel
