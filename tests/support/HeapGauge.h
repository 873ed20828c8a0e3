#pragma once
// How much heap the whole process has in use right now, in bytes.
#include <cstddef>

namespace homepanel::test {

struct HeapInUse {
    std::size_t bytes = 0;
    bool measured = false;  // false where neither count below exists
    const char* source = "not measured";
};

// Under AddressSanitizer its allocator's count of bytes handed out and not
// yet freed (blocks in its quarantine count as freed); elsewhere glibc's count
// of bytes in use, over all arenas and the blocks it maps on their own.
HeapInUse MeasureHeapInUse();

// True where MeasureHeapInUse reads glibc's own count (not AddressSanitizer's).
bool HeapGaugeUsesGlibc();

}  // namespace homepanel::test
