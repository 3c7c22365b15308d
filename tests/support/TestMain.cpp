// The main() of every test program: a hermetic environment, then GoogleTest.
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace TestEnvironment {
void setRoot(const QString &root);
}

// A test program that needs a GUI application object (the window tests) defines this; the
// others get a QCoreApplication.
QCoreApplication *createTestApplication(int &argc, char **argv) __attribute__((weak));

int main(int argc, char **argv)
{
    // Windows are drawn offscreen, except in the desktop session that a few window tests run in.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("KESTRO_TEST_DISPLAY") ? "xcb" : "offscreen");
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kestro-test-XXXXXX"));
    if (!scratch.isValid())
        return 2;
    const QString root = QDir(scratch.path()).canonicalPath();
    TestEnvironment::setRoot(root);
    const struct { const char *name; const char *folder; } layout[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto &entry : layout) {
        const QString path = root + QLatin1Char('/') + QLatin1String(entry.folder);
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv(entry.name, QFile::encodeName(path));
    }

    // Never the desktop's session bus, found through its variable or through /run/user: a test
    // that wants a bus starts a private one (and one run inside it keeps that one's address).
    if (!qEnvironmentVariableIsSet("KESTRO_TEST_INSIDE_PRIVATE_BUS"))
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("KESTRO_RUN_USER_DIR", QFile::encodeName(root + QStringLiteral("/run-user")));

    const std::unique_ptr<QCoreApplication> app(createTestApplication ? createTestApplication(argc, argv)
                                                                      : new QCoreApplication(argc, argv));
    return RUN_ALL_TESTS();
}
