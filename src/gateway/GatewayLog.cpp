#include "gateway/GatewayLog.h"

#include <QDateTime>
#include <cstdio>
#include <string>

namespace homepanel::gateway {
namespace {

bool g_verbose = false;

}  // namespace

void SetVerboseLogging(bool verbose)
{
    g_verbose = verbose;
}

void Log(std::string_view utf8Text)
{
    // One write per line, so lines of several processes sharing a terminal
    // never interleave mid-line.
    std::string line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    line += ' ';
    line += utf8Text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void LogVerbose(std::string_view utf8Text)
{
    if (g_verbose)
        Log(utf8Text);
}

}  // namespace homepanel::gateway
