#pragma once
// Waits on a socket below Qt's event loop, so a test can let something
// arrive (a peer's reset) before Qt notices it.
#include <QtGlobal>

#include <chrono>

namespace homepanel::test {

// True once the socket DESCRIPTOR has something to read, false after DEADLINE.
bool WaitReadableBelowQt(qintptr descriptor, std::chrono::milliseconds deadline);

}  // namespace homepanel::test
