/*
 * Exercises Io's file helpers in scratch folders: how saveToFile replaces a file, keeps or sets
 * its rights and treats links, and how it reports failures, leaving the old content and no stray
 * entries. It also checks which paths readFile refuses by size, type and link, and what makePath
 * creates and reports. The helpers read a file's mode without following links, its content and a
 * folder's full listing.
 */
#include "platform/Io.h"
#include "FileSizeLimit.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

int mode(const QString &path)
{
    struct stat info;
    // lstat reports a link's own mode, not its target's; masking with 07777 keeps the permission,
    // setuid, setgid and sticky bits and drops the file type, so a 0640 file gives 0640, and -1
    // means the path could not be examined.
    return ::lstat(encoded(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker keeps an unreadable file from passing as one that holds no content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &folder)
{
    // Hidden and system entries are listed too, so a temporary file left by a save would show up
    // in the final listing checks.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(IoSave, ReplacesTheFileWithTheRightsAskedOrKept)
{
    const QString folder = TestEnvironment::makeDirectory(u"io-save"_s);
    const QString path = folder + u"/file"_s;

    ASSERT_TRUE(Io::saveToFile(path, "first"));
    EXPECT_EQ(contentOf(path), "first");

    // Rights a user gave the file survive a save that names none...
    ASSERT_EQ(::chmod(encoded(path).constData(), 0640), 0);
    ASSERT_TRUE(Io::saveToFile(path, "second"));
    EXPECT_EQ(contentOf(path), "second");
    EXPECT_EQ(mode(path), 0640);
    // ...and a save that names some sets exactly those.
    ASSERT_TRUE(Io::saveToFile(path, "third", {.mode = 0600}));
    EXPECT_EQ(mode(path), 0600);

    // A link is written through, or replaced when asked.
    const QString target = TestEnvironment::writeFile(folder + u"/target"_s, "keep");
    const QString link = folder + u"/link"_s;
    ASSERT_EQ(::symlink(encoded(target).constData(), encoded(link).constData()), 0);
    ASSERT_TRUE(Io::saveToFile(link, "through"));
    EXPECT_EQ(contentOf(target), "through");
    // With followLink false, the link itself is replaced by a regular file, and the target keeps
    // what the save before it wrote.
    ASSERT_TRUE(Io::saveToFile(link, "own", {.followLink = false}));
    EXPECT_EQ(contentOf(target), "through");
    EXPECT_EQ(contentOf(link), "own");
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    // Only these three names remain after five saves, so no temporary file is left behind.
    EXPECT_EQ(entries(folder), (QStringList{u"file"_s, u"link"_s, u"target"_s}));
}

TEST(IoSave, EveryFailureKeepsTheOldFileAndNamesThePath)
{
    const QString folder = TestEnvironment::makeDirectory(u"io-save-failures"_s);
    const QString path = TestEnvironment::writeFile(folder + u"/file"_s, "old");
    {
        // The new content is larger than this, as on a disk that is full.
        const FileSizeLimit limit(8);
        // While the limit object lives, the 26-byte content exceeds the limit of 8, so the save
        // fails at the write step with EFBIG and reports the target's path.
        const Io::Result<void> saved = Io::saveToFile(path, "new content past the limit");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.failure().errorNumber, EFBIG);
        EXPECT_EQ(saved.failure().step, Io::Failure::Step::write);
        EXPECT_EQ(saved.failure().path, path);
    }
    EXPECT_EQ(contentOf(path), "old");

    const QString occupied = folder + u"/occupied"_s;
    QDir().mkpath(occupied + u"/inside"_s);
    // A folder with an entry inside stands where the file should go, so the save fails only at the
    // rename step.
    const Io::Result<void> overFolder = Io::saveToFile(occupied, "x");
    ASSERT_FALSE(overFolder);
    EXPECT_EQ(overFolder.failure().step, Io::Failure::Step::rename);

    const Io::Result<void> noParent = Io::saveToFile(folder + u"/missing/file"_s, "x");
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.failure().errorNumber, ENOENT);
    EXPECT_EQ(noParent.failure().step, Io::Failure::Step::create);
    // description() gives the system's error text, a colon and a space, then the path.
    EXPECT_EQ(noParent.failure().description(), QString::fromLocal8Bit(std::strerror(ENOENT)) + u": "_s
                                                     + folder + u"/missing/file"_s);

    // The failed saves leave no temporary file and no missing folder behind.
    EXPECT_EQ(entries(folder), (QStringList{u"file"_s, u"occupied"_s}));
}

TEST(IoRead, RefusesWhatIsNoRegularFileWithinTheLimit)
{
    const QString folder = TestEnvironment::makeDirectory(u"io-read"_s);
    const QString file = TestEnvironment::writeFile(folder + u"/file"_s, "12345");
    const QString fifo = folder + u"/fifo"_s;
    ASSERT_EQ(::mkfifo(encoded(fifo).constData(), 0600), 0);
    const QString link = folder + u"/link"_s;
    ASSERT_EQ(::symlink(encoded(file).constData(), encoded(link).constData()), 0);

    // A limit of 5 matches the 5-byte file and passes, 4 fails with EFBIG and a negative limit
    // with EINVAL; an unfollowed link fails with ELOOP, a folder with EISDIR and a fifo with
    // EINVAL.
    const struct
    {
        QString path;
        qint64 limit;
        Io::ReadFlag flag;
        int error; // 0: the content is read
    } cases[] = {
        {file, 5, Io::ReadFlag::followLink, 0},
        {file, 4, Io::ReadFlag::followLink, EFBIG},
        {file, -1, Io::ReadFlag::followLink, EINVAL},
        {link, 5, Io::ReadFlag::followLink, 0},
        {link, 5, Io::ReadFlag::noFollowLink, ELOOP},
        {folder, 5, Io::ReadFlag::followLink, EISDIR},
        {fifo, 5, Io::ReadFlag::followLink, EINVAL},
        {folder + u"/missing"_s, 5, Io::ReadFlag::followLink, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " limit " + std::to_string(c.limit));
        struct stat opened {};
        // On success the stat of the opened file is filled in, which the st_size check confirms.
        const Io::Result<QByteArray> read = Io::readFile(c.path, c.limit, c.flag, &opened);
        if (c.error == 0) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, "12345");
            EXPECT_EQ(opened.st_size, 5);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.failure().errorNumber, c.error);
            EXPECT_EQ(read.failure().path, c.path);
        }
    }
}

TEST(IoMakePath, MakesWhatIsMissingAndNamesWhatStandsInTheWay)
{
    const QString base = TestEnvironment::makeDirectory(u"io-path"_s);
    QStringList made;
    // made lists each folder created, from outer to inner; the .. step is resolved, so b appears
    // once and c gets mode 0700.
    ASSERT_TRUE(Io::makePath(base + u"/a/b/../b/c"_s, 0700, &made));
    EXPECT_EQ(made, (QStringList{base + u"/a"_s, base + u"/a/b"_s, base + u"/a/b/c"_s}));
    EXPECT_EQ(mode(base + u"/a/b/c"_s), 0700);
    EXPECT_TRUE(Io::isDirectory(base + u"/a/b/c"_s));

    // A folder that is there already is no failure, and nothing is reported made.
    made.clear();
    ASSERT_TRUE(Io::makePath(base + u"/a/b"_s, 0700, &made));
    EXPECT_TRUE(made.isEmpty());

    const QString file = TestEnvironment::writeFile(base + u"/file"_s, "x");
    // Both the file itself and a path below it fail with ENOTDIR and report the file that is in
    // the way, not the path asked for.
    for (const QString &path : QStringList{file, file + u"/below/deeper"_s}) {
        const Io::Result<void> result = Io::makePath(path);
        ASSERT_FALSE(result) << path.toStdString();
        EXPECT_EQ(result.failure().errorNumber, ENOTDIR);
        EXPECT_EQ(result.failure().path, file);
    }
    EXPECT_FALSE(Io::isDirectory(file));
}
