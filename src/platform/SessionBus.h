#pragma once

#include <QDBusConnection>
#include <QString>

// This user's session bus, found the way the desktop defines it: $DBUS_SESSION_BUS_ADDRESS, else
// the socket "bus" in the runtime folder (/run/user/<uid>/bus), so that a program started with a
// short environment still reaches the session.
namespace SessionBus {

// The bus address; empty when there is none.
QString address();
// A unix-socket address for `path`, escaped as bus addresses require.
QString socketAddress(const QString &path);
// A connection of its own under `connectionName`; not connected when no bus is reachable.
QDBusConnection connect(const QString &connectionName);

} // namespace SessionBus
