/*
 * On Windows, a native event filter turns a WM_CLOSE posted to the thread into
 * QCoreApplication::quit(). On other platforms the function does nothing.
 */
#include "CloseRequest.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <windows.h>
#endif

namespace homepanel::sim {

#ifdef Q_OS_WIN

namespace {

class CloseMessageFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const auto* msg = static_cast<const MSG*>(message);
        // Addressed to the thread, not to a window: the program has none.
        if (eventType == "windows_generic_MSG" && msg->hwnd == nullptr && msg->message == WM_CLOSE) {
            // Returning true consumes the message, so Qt does not dispatch it any further.
            QCoreApplication::quit();
            return true;
        }
        return false;
    }
};

}  // namespace

void QuitOnCloseRequest(QCoreApplication& app)
{
    // Static, so the filter stays alive as long as the application can call it; calling the
    // function again installs the same object again.
    static CloseMessageFilter filter;
    app.installNativeEventFilter(&filter);
}

#else

void QuitOnCloseRequest(QCoreApplication&) {}

#endif

}  // namespace homepanel::sim
