/*
 * Checks the folders Paths derives from the XDG variables below the test root. It also checks how
 * the runtime folder is picked when XDG_RUNTIME_DIR is unset or relative: the per-user folder
 * below KESTRO_RUN_USER_DIR is used when its mode is 0700, else a kestro-runtime folder in the
 * temp directory.
 */
#include "platform/Paths.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

TEST(Paths, FollowTheXdgVariables)
{
    const QString root = TestEnvironment::root();
    EXPECT_EQ(Paths::home(), root + u"/home"_s);
    EXPECT_EQ(Paths::dataHome(), root + u"/home/.local/share"_s);
    EXPECT_EQ(Paths::configHome(), root + u"/home/.config"_s);
    EXPECT_EQ(Paths::runtimeDir(), root + u"/runtime"_s);
    EXPECT_EQ(Paths::tempDir(), root + u"/tmp"_s);
    EXPECT_EQ(Paths::applicationData(), root + u"/home/.local/share/Kestro"_s);

    // A relative value is not a base directory.
    qputenv("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(Paths::dataHome(), root + u"/home/.local/share"_s);
}

TEST(Paths, RuntimeFolderWithoutTheVariableIsTheSessionsOwn)
{
    const QString root = TestEnvironment::root();
    // Creates the folder and sets exactly the given mode, so each case below differs in one
    // property.
    const auto make = [&](const QString &name, mode_t mode) {
        const QString path = root + u"/runtime-candidates/"_s + name;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString link = root + u"/runtime-candidates/link"_s;
    QFile::link(make(u"target"_s, 0700), link);
    const QString file = TestEnvironment::writeFile(root + u"/runtime-candidates/file"_s, "x");
    ::chmod(QFile::encodeName(file).constData(), 0700);
    const struct
    {
        QString path;
        bool accepted;
    } cases[] = {
        {make(u"private"_s, 0700), true},
        {make(u"group-readable"_s, 0750), false},
        {make(u"open"_s, 0777), false},
        {make(u"sticky"_s, 01700), false},
        {link, false},
        {file, false},
        {root + u"/runtime-candidates/missing"_s, false},
        {u"/"_s, false}, // not ours
    };
    for (const auto &c : cases)
        EXPECT_EQ(Paths::isPrivateUserDirectory(c.path), c.accepted) << c.path.toStdString();

    // Without the variable (or with one that is no absolute path): the session's folder when it
    // is as logind makes it, else our own. The test main() points the stand-in for /run/user
    // below the scratch root.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QString own = qEnvironmentVariable("KESTRO_RUN_USER_DIR") + u'/' + QString::number(getuid());
    const QString fallback = root + u"/tmp/kestro-runtime-"_s + QString::number(getuid());
    const struct
    {
        int mode; // -1: missing
        bool used;
    } states[] = {{-1, false}, {0700, true}, {0755, false}};
    for (const auto &state : states) {
        if (state.mode >= 0) {
            QDir().mkpath(own);
            ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), mode_t(state.mode)), 0);
        }
        for (const QByteArray &value : {QByteArray(), QByteArray("relative/run")}) {
            if (value.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", value);
            EXPECT_EQ(Paths::runtimeDir(), state.used ? own : fallback) << state.mode;
        }
    }
    // Restores the variable so later tests see the environment the test main() set up.
    qputenv("XDG_RUNTIME_DIR", saved);
}
