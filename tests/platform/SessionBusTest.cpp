/*
 * Tests how SessionBus finds the session bus address. It escapes a socket path into a unix:path=
 * address, and it prefers DBUS_SESSION_BUS_ADDRESS over a socket named bus in XDG_RUNTIME_DIR. It
 * gives an empty address, and a connection that is not connected, when neither is present.
 */
#include "platform/SessionBus.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

TEST(SessionBus, SocketAddressEscapesWhatAddressesReserve)
{
    EXPECT_EQ(SessionBus::socketAddress(u"/run/user/1000/bus"_s), u"unix:path=/run/user/1000/bus"_s);
    // Reserved and non-ASCII bytes become lowercase %xx, byte by byte of the UTF-8: space gives
    // %20, comma %2c, semicolon %3b, equals %3d, and ü gives %c3%bc.
    EXPECT_EQ(SessionBus::socketAddress(u"/a b/c,d;e=f/ü"_s), u"unix:path=/a%20b/c%2cd%3be%3df/%c3%bc"_s);
}

// The variable first; else a socket named "bus" in the runtime folder; else none.
TEST(SessionBus, AddressFromTheVariableOrTheRuntimeFolder)
{
    const QString runtime = TestEnvironment::makeDirectory(u"bus-runtime"_s);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the variable unset and no socket in the folder, the address is empty and connecting
    // fails.
    EXPECT_EQ(SessionBus::address(), QString());
    EXPECT_FALSE(SessionBus::connect(u"test-none"_s).isConnected());

    // A plain file of that name is no bus.
    TestEnvironment::writeFile(runtime + u"/bus"_s, "");
    EXPECT_EQ(SessionBus::address(), QString());
    ASSERT_TRUE(QFile::remove(runtime + u"/bus"_s));

    // A real bound Unix socket is needed, since a plain file of that name was just shown not to
    // count.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(runtime + u"/bus"_s);
    // The path must fit sun_path with room left for the terminating zero, which the zeroed struct
    // supplies.
    ASSERT_LT(size_t(path.size()), sizeof(where.sun_path));
    std::memcpy(where.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof(where)), 0);
    EXPECT_EQ(SessionBus::address(), SessionBus::socketAddress(runtime + u"/bus"_s));

    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
    // The variable wins even while the socket still exists.
    EXPECT_EQ(SessionBus::address(), u"unix:path=/elsewhere"_s);
    ::close(fd);
}
