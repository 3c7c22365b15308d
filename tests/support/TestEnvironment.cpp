/*
 * Implements the scratch-root helpers. The root path is a file-level global that the test main
 * sets once and that every path helper reads. The remaining functions create folders and files
 * below the root, poll a condition while the event loop turns, sum file sizes, and read process
 * state from /proc.
 */
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QThread>
#include <QFile>
#include <QFileInfo>

namespace {
QString g_root;
}

namespace TestEnvironment {

void setRoot(const QString &root)
{
    g_root = root;
}

QString root()
{
    return g_root;
}

QString makeDirectory(const QString &name)
{
    const QString path = g_root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

qint64 bytesBelow(const QString &folder, const QString &nameFilter)
{
    qint64 total = 0;
    QDirIterator it(folder, {nameFilter}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += it.nextFileInfo().size();
    return total;
}

bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter comes after the last ')' and one space, so "123 (a b) S 1 ..." gives "S".
    // Searching from the end copes with a ')' inside the command name.
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

} // namespace TestEnvironment
