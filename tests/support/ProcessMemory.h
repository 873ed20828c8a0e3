#pragma once
// The resident memory of another process, as the kernel counts it.
#include <QtGlobal>
#include <optional>

namespace homepanel::test {

// VmRSS of process pid in KiB; nothing when it cannot be read.
std::optional<long> ResidentKiB(qint64 pid);

}  // namespace homepanel::test
