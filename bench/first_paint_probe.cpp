// Preloaded into the program under measurement (LD_PRELOAD), never linked
// into it: writes one line to stderr once the window's first paint pass has
// finished, so the panel and the bare window are timed by the same code and
// the product carries no measuring hook.
//
//   homepanel-probe app_ns=<QApplication built> paint_ns=<first paint done> rss_kb=<VmRSS then>
//
// Times are CLOCK_MONOTONIC, comparable with the launcher's clock. With
// HOMEPANEL_PROBE_QUIT_MS set, the program is asked to quit that many
// milliseconds after the first paint, so heaptrack and perf see a normal exit.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long long g_appNs = 0;

class FirstPaintProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            // A paint pass draws the whole tree and flushes it in one go; a
            // queued call runs once that pass has returned to the event loop.
            QMetaObject::invokeMethod(
                this, [] { Report(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void Report()
    {
        const long long paintNs = MonotonicNs();
        char line[160];
        const int length = std::snprintf(line, sizeof line, "homepanel-probe app_ns=%lld paint_ns=%lld rss_kb=%ld\n",
                                         g_appNs, paintNs, ResidentKiB());
        if (length > 0) [[maybe_unused]]
            auto written = write(STDERR_FILENO, line, static_cast<size_t>(length));
        bool ok = false;
        const int quitMs = qEnvironmentVariableIntValue("HOMEPANEL_PROBE_QUIT_MS", &ok);
        if (ok)
            QTimer::singleShot(quitMs, QCoreApplication::instance(), &QCoreApplication::quit);
    }
    bool m_seen = false;
};

void InstallProbe()
{
    g_appNs = MonotonicNs();
    auto* probe = new FirstPaintProbe;
    probe->moveToThread(QCoreApplication::instance()->thread());
    QCoreApplication::instance()->installEventFilter(probe);
}

// Runs in the QCoreApplication constructor of whatever program loaded us.
[[maybe_unused]] const bool g_registered = [] {
    qAddPreRoutine(InstallProbe);
    return true;
}();

}  // namespace
