#pragma once
class QCoreApplication;

namespace homepanel::sim {

// Windows has no SIGTERM: a polite end (QProcess::terminate(), a task
// manager's "end task") posts WM_CLOSE to the program's main thread. This
// makes that message quit the event loop like SIGINT and SIGTERM do; it does
// nothing elsewhere.
void QuitOnCloseRequest(QCoreApplication& app);

}  // namespace homepanel::sim
