/*
 * Finds this user's session bus address and connects to it. The address comes from the environment
 * variable, or else from a socket named "bus" in the runtime folder. A socket path is escaped into
 * a unix:path address before use.
 */
#include "SessionBus.h"

#include "Paths.h"

#include <QFile>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace SessionBus {

// Each byte of the path's local 8-bit encoding is tested. Letters, digits and the listed
// characters pass; any other byte becomes %XX in lowercase hex, padded to two digits. For example,
// a space (0x20) becomes %20.
QString socketAddress(const QString &path)
{
    // Bytes outside this set are written as %XX in an address value.
    static const QByteArray plain = "-_/.\\*";
    QString address = u"unix:path="_s;
    for (const char c : QFile::encodeName(path)) {
        const uchar byte = uchar(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || plain.contains(c))
            address += QChar::fromLatin1(c);
        else
            address += u'%' + QString::number(byte, 16).rightJustified(2, u'0');
    }
    return address;
}

QString address()
{
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    const QString path = Paths::runtimeDir() + u"/bus"_s;
    struct stat info;
    // Only a socket counts; a missing path or a plain file there gives an empty address.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    return socketAddress(path);
}

QDBusConnection connect(const QString &connectionName)
{
    const QString bus = address();
    // No bus is opened then; the returned object only refers to the name.
    if (bus.isEmpty())
        return QDBusConnection(connectionName);
    return QDBusConnection::connectToBus(bus, connectionName);
}

} // namespace SessionBus
