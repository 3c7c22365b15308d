#pragma once

#include <QString>

#include <functional>
#include <ostream>

// Readable GoogleTest messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every test process runs in its own scratch home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR all point below one temporary folder made by the test main().
// KESTRO_RUN_USER_DIR (the stand-in for /run/user) points at a folder there that does not exist,
// and DBUS_SESSION_BUS_ADDRESS is unset: no test reaches the desktop's session bus.
namespace TestEnvironment {

// The scratch root of this test process.
QString root();
// A new empty folder below the scratch root.
QString makeDirectory(const QString &name);
// Writes a file (making parent folders) and returns its path.
QString writeFile(const QString &path, const QByteArray &content);

// Turns the event loop until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000);

// The bytes of the files below folder (at any depth) whose names match the wildcard.
qint64 bytesBelow(const QString &folder, const QString &nameFilter);

// The process exists and has not ended (a zombie has ended).
bool isAlive(qint64 pid);

} // namespace TestEnvironment
