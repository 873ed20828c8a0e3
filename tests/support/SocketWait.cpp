#include "support/SocketWait.h"

// Kept out of the tests' files: windows.h turns names such as SetPort into macros.
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace homepanel::test {

bool WaitReadableBelowQt(qintptr descriptor, std::chrono::milliseconds deadline)
{
    const int timeout = static_cast<int>(deadline.count());
#ifdef Q_OS_WIN
    WSAPOLLFD watched{static_cast<SOCKET>(descriptor), POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, timeout) == 1;
#else
    pollfd watched{static_cast<int>(descriptor), POLLIN, 0};
    return ::poll(&watched, 1, timeout) == 1;
#endif
}

}  // namespace homepanel::test
