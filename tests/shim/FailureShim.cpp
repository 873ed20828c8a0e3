// Preloaded into the gateway by tests to make one library call fail, for the
// failures a test cannot otherwise bring about: HOMEPANEL_FAIL=mosquitto_new
// (the MQTT client cannot be made) or HOMEPANEL_FAIL=socketpair (no socket
// pair for the signal handlers). Every other call goes to the real function.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>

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

}  // namespace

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
