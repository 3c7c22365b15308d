/*
 * Works out per-user folder locations from the XDG environment variables, cleaning each path and
 * falling back to folders below the home directory. Only the runtime folder checks a candidate's
 * ownership and mode before using it, and it falls back to a per-uid folder in the temporary
 * directory.
 */
#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// An XDG variable counts only when it holds an absolute path.
QString xdgDirectory(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // An empty or relative value, such as "share", is ignored and the home-based fallback is used.
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(Paths::home() + u'/' + fallbackBelowHome);
}

} // namespace

namespace Paths {

QString home()
{
    return QDir::homePath();
}

QString dataHome()
{
    return xdgDirectory("XDG_DATA_HOME", u".local/share"_s);
}

QString configHome()
{
    return xdgDirectory("XDG_CONFIG_HOME", u".config"_s);
}

QString runtimeDir()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // KESTRO_RUN_USER_DIR stands in for /run/user in tests, which run without a desktop session.
    const QString base = qEnvironmentVariable("KESTRO_RUN_USER_DIR");
    // With no override and uid 1000 this gives /run/user/1000.
    const QString session = (QDir::isAbsolutePath(base) ? QDir::cleanPath(base) : u"/run/user"_s) + u'/'
                            + QString::number(getuid());
    if (isPrivateUserDirectory(session))
        return session;
    // This fallback is returned without being created or checked here.
    return tempDir() + u"/kestro-runtime-"_s + QString::number(getuid());
}

bool isPrivateUserDirectory(const QString &path)
{
    struct stat info;
    // lstat rather than stat, so a symbolic link at the path is rejected even when its target
    // would qualify.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The 07777 mask keeps the setuid, setgid and sticky bits, so a folder of mode 1700 does not
    // pass.
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 07777) == 0700;
}

QString downloadsDir()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return location.isEmpty() ? home() + u"/Downloads"_s : location;
}

QString tempDir()
{
    return QDir::cleanPath(QDir::tempPath());
}

QString applicationData()
{
    return dataHome() + u"/Kestro"_s;
}

} // namespace Paths
