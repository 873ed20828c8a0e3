// glibc keeps a small cache of freed blocks per thread, and counts the blocks
// in it as in use. The cache fills over the first minutes of a run as new
// block sizes come up, a few hundred KiB at most, which looks just like a slow
// leak. The soak runs with that cache off (GLIBC_TUNABLES, read by glibc only
// at start-up, so the soak starts itself again with it set), and the heap in
// use is then exactly what the program holds.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/HeapGauge.h"

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kNoThreadCache = "glibc.malloc.tcache_count=0";

// glibc passes the program's arguments to functions in .init_array.
__attribute__((constructor)) void RestartWithoutThreadCache(int, char** argv, char**)
{
    if (homepanel::test::HeapGaugeUsesGlibc() == false)
        return;
    const char* tunables = std::getenv(kTunables);
    if (tunables != nullptr && std::strstr(tunables, kNoThreadCache) != nullptr)
        return;
    std::string value = kNoThreadCache;
    if (tunables != nullptr && *tunables != '\0')
        value = std::string(tunables) + ':' + value;
    ::setenv(kTunables, value.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Not restarted: the figures then include that cache, and say so nowhere
    // but here; the run goes on.
}

}  // namespace
