/*
 * Tests the Linux desktop integration. It checks how withDefaultHandler edits mimeapps.list bytes
 * and how a program path is quoted in the desktop entry's Exec line and the D-Bus service file. It
 * also checks that install writes the entry, icon, mimeapps.list and service file, and leaves
 * unchanged files untouched. A symlinked mimeapps.list must stay a link, and failed or refused
 * writes must leave the old content. Rewrites are detected by comparing each file's inode and
 * modification time.
 */
#include "app/launch/DesktopIntegration.h"
#include "platform/Paths.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The exact line the handler must hold for the kestro scheme.
const QByteArray ours = "x-scheme-handler/kestro=brisvane-download.desktop";

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Identity
{
    // A file replaced by another gets a new inode, and one written in place gets a new
    // modification time. So equal identities mean the file was left alone.
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Identity &other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

Identity identityOf(const QString &path)
{
    struct stat info{};
    // When stat fails the identity is all zero, so a missing file equals only another missing
    // file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, info.st_mtim};
}

} // namespace

TEST(DesktopIntegration, DefaultHandlerLeavesEveryOtherLineAlone)
{
    struct Case
    {
        const char *name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"no file", "", "[Default Applications]\n" + ours + "\n"},
        {"other groups only", "[Added Associations]\nimage/png=viewer.desktop;\n",
         "[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n" + ours + "\n"},
        {"after the group's last key, before the next group",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx-scheme-handler/kestro=old.desktop;\n",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours
             + "\n\n[Added Associations]\nx-scheme-handler/kestro=old.desktop;\n"},
        {"another handler is replaced in place, repeats dropped",
         "[Default Applications]\nx-scheme-handler/kestro = other.desktop;\ntext/html=f.desktop\nx-scheme-handler/kestro=x.desktop\n",
         "[Default Applications]\n" + ours + "\ntext/html=f.desktop\n"},
        {"commented out is not ours", "[Default Applications]\n#x-scheme-handler/kestro=x.desktop\n",
         "[Default Applications]\n#x-scheme-handler/kestro=x.desktop\n" + ours + "\n"},
        {"no final newline", "[Default Applications]\ntext/html=f.desktop", "[Default Applications]\ntext/html=f.desktop\n" + ours + "\n"},
        {"already there", "[Default Applications]\n" + ours + "\n", "[Default Applications]\n" + ours + "\n"},
        {"CRLF lines and a Latin-1 byte stay as they were",
         "[Added Associations]\r\ntext/plain=caf\xe9.desktop;\r\n[Default Applications]\r\ntext/html=f.desktop\r\n\r\n[Other]\r\n",
         "[Added Associations]\r\ntext/plain=caf\xe9.desktop;\r\n[Default Applications]\r\ntext/html=f.desktop\r\n" + ours
             + "\r\n\r\n[Other]\r\n"},
        {"CRLF, our old line replaced, the last line keeps its missing break",
         "[Default Applications]\r\nx-scheme-handler/kestro=old.desktop\r\ntext/html=f.desktop",
         "[Default Applications]\r\n" + ours + "\r\ntext/html=f.desktop"},
        {"CRLF, no group yet", "[Added Associations]\r\nimage/png=v.desktop;",
         "[Added Associations]\r\nimage/png=v.desktop;\r\n\r\n[Default Applications]\r\n" + ours + "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table shows our line going after the group's last key and before the blank line
        // ahead of the next group. A line for our scheme is replaced where it stands, even with
        // spaces around "=", and later repeats are dropped. Commented lines are ignored, and CRLF
        // files get CRLF lines.
        const QByteArray after = DesktopIntegration::withDefaultHandler(c.before);
        EXPECT_EQ(after, c.after);
        // Applying the edit to its own output must change nothing, so repeated installs settle.
        EXPECT_EQ(DesktopIntegration::withDefaultHandler(after), after);
    }
}

TEST(DesktopIntegration, ExecLineQuotesWhatTheRulesReserve)
{
    const struct
    {
        QString program;
        QString exec;
    } cases[] = {
        {u"/opt/brisvane-download/Contents/Linux/Kestro"_s, u"/opt/brisvane-download/Contents/Linux/Kestro"_s},
        {u"/home/u/Brisvane Download/Contents/Linux/Kestro"_s, u"\"/home/u/Brisvane Download/Contents/Linux/Kestro\""_s},
        // Quoting escapes with a backslash, and the key file escapes that backslash again.
        {u"/a b/$x\"y`z\\w"_s, u"\"/a b/\\\\$x\\\\\"y\\\\`z\\\\\\\\w\""_s},
        {u"/opt/100%/Kestro"_s, u"/opt/100%%/Kestro"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(DesktopIntegration::execArgument(c.program), c.exec);
        // The desktop entry appends %u so the launcher passes the opened URL.
        EXPECT_TRUE(DesktopIntegration::desktopEntry(c.program).contains(QByteArray("\nExec=" + c.exec.toUtf8() + " %u\n")));
        // The bus service file quotes alike but knows no field codes.
        QString serviceExec = c.exec;
        // The service file has no field codes, so the doubled percent goes back to a single one.
        // Everything else matches the Exec quoting.
        serviceExec.replace(u"%%"_s, u"%"_s);
        EXPECT_EQ(DesktopIntegration::busService(c.program),
                  "[D-BUS Service]\nName=dev.kestro.Download\nExec=" + serviceExec.toUtf8() + " --bus-activated\n");
    }
    // A path containing a newline cannot be written on one line, so both builders return empty
    // bytes.
    EXPECT_TRUE(DesktopIntegration::desktopEntry(u"/opt/a\nb/Kestro"_s).isEmpty());
    EXPECT_TRUE(DesktopIntegration::busService(u"/opt/a\nb/Kestro"_s).isEmpty());
    const QByteArray entry = DesktopIntegration::desktopEntry(u"/opt/k/Kestro"_s);
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/kestro;\n"));
    EXPECT_TRUE(entry.contains("\nIcon=brisvane-download\n"));
}

TEST(DesktopIntegration, InstallRewritesOnlyWhatChanged)
{
    const QString program = u"/opt/brisvane-download/Contents/Linux/Kestro"_s;
    // The list already holds another group. Install must keep that group and append the Default
    // Applications group after a blank line.
    TestEnvironment::writeFile(DesktopIntegration::mimeAppsPath(), "[Added Associations]\nimage/png=viewer.desktop;\n");
    ASSERT_TRUE(DesktopIntegration::install(program));
    EXPECT_EQ(contentOf(DesktopIntegration::entryPath()), DesktopIntegration::desktopEntry(program));
    EXPECT_TRUE(QSvgRenderer(DesktopIntegration::iconPath()).isValid());
    EXPECT_EQ(contentOf(DesktopIntegration::mimeAppsPath()),
              "[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n" + ours + "\n");

    EXPECT_EQ(contentOf(DesktopIntegration::servicePath()), DesktopIntegration::busService(program));
    EXPECT_EQ(DesktopIntegration::servicePath(), Paths::dataHome() + u"/dbus-1/services/dev.kestro.Download.service"_s);

    const QString paths[] = {DesktopIntegration::entryPath(), DesktopIntegration::iconPath(), DesktopIntegration::mimeAppsPath(),
                             DesktopIntegration::servicePath()};
    QList<Identity> before;
    for (const QString &path : paths)
        before.append(identityOf(path));
    // A second install with the same program must leave all four files with the same inode and
    // modification time.
    ASSERT_TRUE(DesktopIntegration::install(program));
    for (qsizetype i = 0; i < before.size(); ++i)
        EXPECT_EQ(identityOf(paths[i]), before[i]) << paths[i].toStdString();

    // A moved bundle gets a new entry.
    ASSERT_TRUE(DesktopIntegration::install(u"/opt/moved/Contents/Linux/Kestro"_s));
    EXPECT_TRUE(contentOf(DesktopIntegration::entryPath()).contains("Exec=/opt/moved/Contents/Linux/Kestro %u"));
    EXPECT_TRUE(contentOf(DesktopIntegration::servicePath()).contains("Exec=/opt/moved/Contents/Linux/Kestro --bus-activated\n"));
}

TEST(DesktopIntegration, ALinkedMimeAppsListStaysALink)
{
    const QByteArray before = "[Default Applications]\r\ntext/html=caf\xe9.desktop\r\n";
    const QString target = TestEnvironment::writeFile(TestEnvironment::root() + u"/dotfiles/mimeapps.list"_s, before);
    const QString link = DesktopIntegration::mimeAppsPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
    // mimeapps.list is made a symlink to a file elsewhere.
    ASSERT_TRUE(QFile::link(target, link));

    ASSERT_TRUE(DesktopIntegration::install(u"/opt/brisvane-download/Contents/Linux/Kestro"_s));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Install writes through the link: the target keeps its CRLF lines and the Latin-1 byte, and
    // gains our line ending in CRLF.
    EXPECT_EQ(contentOf(target), before + ours + "\r\n");
}

TEST(DesktopIntegration, FailedWritesLeaveTheOldFile)
{
    const QString path = DesktopIntegration::entryPath();
    TestEnvironment::writeFile(path, "old entry\n");
    const QByteArray entry = DesktopIntegration::desktopEntry(u"/opt/brisvane-download/Contents/Linux/Kestro"_s);

    // A disk that fills up: writes past a few bytes fail.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // A 16-byte file-size limit, smaller than the desktop entry.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = DesktopIntegration::writeIfChanged(path, entry);
    // The limit is restored straight after the write, before any assertion can end the test early.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(contentOf(path), "old entry\n");
    // Only the entry is in the folder, hidden files included, so the failed write left no side
    // file behind.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"brisvane-download.desktop"_s});

    // A folder that cannot be made.
    const QString blocked = TestEnvironment::writeFile(TestEnvironment::root() + u"/plain file"_s, "x");
    // The parent path is a regular file, so the folder for the entry cannot be created.
    EXPECT_FALSE(DesktopIntegration::writeIfChanged(blocked + u"/entry.desktop"_s, entry));

    // A mimeapps.list too large to be ours to rewrite stays as it is, and so does the claim.
    const QByteArray huge = "[Default Applications]\n" + QByteArray(DesktopIntegration::maxFileBytes, '#') + "\n";
    TestEnvironment::writeFile(DesktopIntegration::mimeAppsPath(), huge);
    EXPECT_FALSE(DesktopIntegration::install(u"/opt/brisvane-download/Contents/Linux/Kestro"_s));
    EXPECT_EQ(contentOf(DesktopIntegration::mimeAppsPath()), huge);
}
