/*
 * Identifies a process by its pid together with its start time from /proc, so a recorded identity
 * stops matching once the pid is reused. current() records this process. isRunning() reads /proc
 * again for the stored pid and compares the two. toJson and fromJson carry the pair as a number
 * and a string, and fromJson rejects anything that is not a whole, positive pid.
 */
#include "ProcessIdentity.h"

#include <QFile>
#include <QJsonValue>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>
#include <utility>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Field 22 of /proc/<pid>/stat, and whether the process is a zombie; nothing when unreadable.
std::optional<std::pair<QString, bool>> processStat(qint64 pid)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(4096);
    // The command name in parentheses may hold spaces and ")"; the fields follow the last one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the last ")" the state is field 3, so fields[0] is the state and fields[19] is field
    // 22, the start time.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // With fewer than 20 fields the start time is missing, so the stat counts as unreadable.
    if (fields.size() < 20)
        return std::nullopt;
    const bool gone = fields[0] == "Z" || fields[0] == "X";
    return std::pair(QString::fromLatin1(fields[19]), gone);
}

bool validPid(qint64 pid)
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max();
}

} // namespace

ProcessIdentity ProcessIdentity::current()
{
    ProcessIdentity identity;
    identity.pid = ::getpid();
    // When /proc cannot be read, started stays empty.
    if (const auto stat = processStat(identity.pid))
        identity.started = stat->first;
    return identity;
}

bool ProcessIdentity::isRunning() const
{
    if (!validPid(pid))
        return false;
    const auto stat = processStat(pid);
    // Without a readable stat, signal 0 checks whether the pid exists. Only ESRCH proves it gone,
    // so EPERM or any other error counts as running.
    if (!stat)
        return !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    // A zombie counts as ended, and a different start time means the pid now belongs to another
    // process.
    return !stat->second && stat->first == started;
}

QJsonObject ProcessIdentity::toJson() const
{
    return {{u"pid"_s, pid}, {u"started"_s, started}};
}

std::optional<ProcessIdentity> ProcessIdentity::fromJson(const QJsonObject &object)
{
    const QJsonValue pid = object.value(u"pid"_s);
    const QJsonValue started = object.value(u"started"_s);
    if (!pid.isDouble() || !started.isString())
        return std::nullopt;
    // Range first: converting a larger or fractional number would not be exact.
    const double number = pid.toDouble();
    // The negated comparison also rejects NaN. For example, 12.5 passes the range check but fails
    // the floor comparison.
    if (!(number >= 1 && number <= double(std::numeric_limits<pid_t>::max())) || number != std::floor(number))
        return std::nullopt;
    return ProcessIdentity{qint64(number), started.toString()};
}
