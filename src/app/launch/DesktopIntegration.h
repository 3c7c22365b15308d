#pragma once

#include <QByteArray>
#include <QString>

// Makes the desktop know the application: its desktop entry, icon and bus service file below
// $XDG_DATA_HOME, and the default handler for "kestro:" URLs in $XDG_CONFIG_HOME/mimeapps.list.
// Every file is replaced atomically and only when its content changes; a failed write keeps the
// old file.
namespace DesktopIntegration {

inline constexpr char16_t entryName[] = u"brisvane-download.desktop";
inline constexpr char16_t schemeType[] = u"x-scheme-handler/kestro";
// The application's name on the session bus.
inline constexpr char16_t busName[] = u"dev.kestro.Download";
constexpr qint64 maxFileBytes = 1048576;

QString entryPath();
QString iconPath();
QString mimeAppsPath();
// $XDG_DATA_HOME/dbus-1/services/<bus name>.service, where the session bus looks for it.
QString servicePath();

// The desktop entry that starts `program` with the URL; empty when the path cannot be written
// into an Exec line (a line break in it).
QByteArray desktopEntry(const QString &program);
// The program path as one Exec argument, quoted and escaped where the desktop-entry rules ask.
QString execArgument(const QString &program);
// The same quoting without the desktop entry's field codes: what a bus service file's Exec
// line needs (shell-like quotes, then key-file escapes of backslashes).
QString quotedArgument(const QString &program);
// The bus service file that starts `program` with "--bus-activated"; empty like desktopEntry().
QByteArray busService(const QString &program);
// mimeapps.list with our entry as the default for the scheme. Every other line keeps its bytes and
// its line break (a missing break at the end of the file is added only when our line follows it);
// our line ends the way the file's first line does.
QByteArray withDefaultHandler(const QByteArray &mimeApps);

// Replaces the file with content unless it holds that already. False when reading the old file
// or any step of the write fails; the old file is then left as it was.
bool writeIfChanged(const QString &path, const QByteArray &content);

// Writes the icon, the entry, the bus service file and the default handler; false when any of
// them failed.
bool install(const QString &program);

} // namespace DesktopIntegration
