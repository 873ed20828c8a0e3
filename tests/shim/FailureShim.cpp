// Preloaded into the gateway by tests to make one library call fail, for the
// failures a test cannot otherwise bring about: HOMEPANEL_FAIL=mosquitto_new
// (the MQTT client cannot be made) or HOMEPANEL_FAIL=socketpair (no socket
// pair for the signal handlers). For the record of retained topics (a file
// named *.topics, written through *.topics.new): HOMEPANEL_FAIL=record-write,
// record-fsync or record-rename make that step fail as on a full disk, and
// crash-at-record-write, crash-at-record-fsync or crash-at-record-rename end
// the process there with SIGKILL. Every other call goes to the real function.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

struct mosquitto;

namespace {

bool Failing(const char* name)
{
    const char* which = std::getenv("HOMEPANEL_FAIL");
    return which != nullptr && std::strcmp(which, name) == 0;
}

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsRecordFile(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 && EndsWith(std::string_view(path, static_cast<std::size_t>(n)), ".topics.new");
}

// A step of writing the record: fails with ENOSPC (false returned) or ends
// the process, as HOMEPANEL_FAIL says; true when it goes ahead.
bool RecordStep(const char* step)
{
    const char* which = std::getenv("HOMEPANEL_FAIL");
    if (which == nullptr)
        return true;
    const std::string_view wanted(which);
    if (wanted == std::string("crash-at-") + step)
        raise(SIGKILL);
    if (wanted == step) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    if (IsRecordFile(fd) && !RecordStep("record-write"))
        return -1;
    return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

extern "C" int fsync(int fd)
{
    if (IsRecordFile(fd) && !RecordStep("record-fsync"))
        return -1;
    return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    if (EndsWith(from, ".topics.new") && !RecordStep("record-rename"))
        return -1;
    return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" mosquitto* mosquitto_new(const char* id, bool cleanSession, void* userData)
{
    if (Failing("mosquitto_new")) {
        errno = ENOMEM;
        return nullptr;
    }
    return Real<mosquitto* (*)(const char*, bool, void*)>("mosquitto_new")(id, cleanSession, userData);
}

extern "C" int socketpair(int domain, int type, int protocol, int pair[2])
{
    if (Failing("socketpair")) {
        errno = EMFILE;
        return -1;
    }
    return Real<int (*)(int, int, int, int*)>("socketpair")(domain, type, protocol, pair);
}
