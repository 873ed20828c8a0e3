#include "support/HeapGauge.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOMEPANEL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOMEPANEL_UNDER_ASAN 1
#endif

#if defined(HOMEPANEL_UNDER_ASAN)
// Part of the sanitizer runtime's allocator interface; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace homepanel::test {

HeapInUse MeasureHeapInUse()
{
#if defined(HOMEPANEL_UNDER_ASAN)
    // glibc's malloc is not in use here, so mallinfo2 would say nothing.
    return {__sanitizer_get_current_allocated_bytes(), true, "the AddressSanitizer allocator"};
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return {info.uordblks + info.hblkhd, true, "glibc mallinfo2"};
#else
    return {};
#endif
}

bool HeapGaugeUsesGlibc()
{
#if defined(HOMEPANEL_UNDER_ASAN)
    return false;
#elif defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace homepanel::test
