/*
 * Reads another process's resident memory from the VmRSS line of its /proc status file.
 */
#include "support/ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace homepanel::test {

std::optional<long> ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "VmRSS:    1234 kB" becomes "1234 kB" after the label and trimming; its first field gives
    // 1234.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return std::nullopt;
}

}  // namespace homepanel::test
