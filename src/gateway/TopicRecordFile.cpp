#include "gateway/TopicRecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "bridge/TopicRecord.h"
#include "common/RegularFile.h"
#include "gateway/GatewayLog.h"

namespace homepanel::gateway {
namespace {

// A record of a few hundred topics is some 20 KiB.
constexpr std::size_t kLargestRecord = 1024 * 1024;

std::string SystemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Every byte, or why not; a short write on a full disk is a failure, not a
// smaller record.
Expected<void> WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(n < 0 ? SystemError("writing") : "writing: nothing was written");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The new text in place of the old file, or why not; the old file is left
// as it was on any failure.
Expected<void> ReplaceFile(const std::string& path, const std::string& text)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Fail(S_ISLNK(info.st_mode) ? "it is a symbolic link, which is never followed"
                                          : "it is not a regular file");
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());  // a leftover of a crash; unlink never follows a link
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(SystemError("creating the temporary file"));
    Expected<void> done = WriteAll(fd, text);
    if (done && ::fsync(fd) != 0)
        done = Fail(SystemError("flushing to the disk"));
    if (::close(fd) != 0 && done)
        done = Fail(SystemError("closing"));
    if (done && ::rename(temporary.c_str(), path.c_str()) != 0)
        done = Fail(SystemError("renaming the temporary file over the record"));
    if (!done) {
        ::unlink(temporary.c_str());
        return done;
    }
    // The rename itself on the disk; a failure here loses nothing already written.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

TopicRecordFile::TopicRecordFile(std::string folder, const MqttSettings& mqtt, std::string configuration)
    : m_mqtt(mqtt), m_configuration(std::move(configuration))
{
    if (!folder.empty())
        m_path = folder + "/" + TopicRecordFileName(mqtt.host, mqtt.port, m_configuration);
}

std::vector<Identity> TopicRecordFile::Load()
{
    if (m_path.empty())
        return {};
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) != 0 && errno == ENOENT)
        return {};
    const auto ignored = [&](const std::string& why) {
        Log("the record of topics published earlier, '" + m_path + "', is not used (" + why +
            "); only what the broker shows to be ours under the current settings is cleared");
        return std::vector<Identity>{};
    };
    if (S_ISLNK(info.st_mode)) {
        // Said once: it is not written through either.
        m_failureLogged = true;
        return ignored("it is a symbolic link, which is never followed, neither read nor written");
    }
    const Expected<std::string> read = ReadRegularFile(m_path, kLargestRecord);
    if (!read)
        return ignored(read.error());
    const std::string& text = *read;
    if (text.size() >= kLargestRecord)
        return ignored("it is larger than any this program writes");
    const auto record = ReadTopicRecord(text, m_mqtt.host + ":" + std::to_string(m_mqtt.port), m_configuration);
    if (!record)
        return ignored(record.error());
    m_written = text;
    return EarlierIdentities(*record, m_mqtt);
}

bool TopicRecordFile::Save(const std::vector<Identity>& earlier, const std::vector<std::string>& topics)
{
    if (m_path.empty())
        return false;
    const std::string text = WriteTopicRecord(RecordOf(m_mqtt, m_configuration, earlier, topics));
    if (m_written == text)
        return true;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), error);
    const Expected<void> replaced = error ? Fail(error.message()) : ReplaceFile(m_path, text);
    if (!replaced) {
        if (!std::exchange(m_failureLogged, true))
            Log("cannot record the topics published in '" + m_path + "' (" + replaced.error() +
                "); the earlier record is kept as it was");
        return false;
    }
    m_written = text;
    m_failureLogged = false;
    return true;
}

bool TopicRecordFile::Remove()
{
    std::error_code error;
    if (!m_path.empty())
        std::filesystem::remove(m_path, error);
    m_written.reset();
    return !error;
}

}  // namespace homepanel::gateway
