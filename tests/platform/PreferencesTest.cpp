/*
 * Tests that Preferences keeps typed values in an INI file rooted at XDG_CONFIG_HOME, and that a
 * new instance reads them back from disk. It also checks that reading, or storing a value a key
 * already has, leaves the file untouched. An edit must change only the bytes of its key, a
 * symlinked settings file must be written through its link, and a failed write must return false
 * and leave the old file and no stray entries beside it. Each check builds a fresh Preferences, so
 * it sees only what reached the file. The helpers read raw bytes, take an inode-and-mtime identity
 * and place a new file before each case.
 */
#include "platform/Preferences.h"
#include "platform/Io.h"
#include "FileSizeLimit.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

TEST(Preferences, ValuesComeBackWithTheirTypes)
{
    {
        Preferences preferences;
        // The settings path must start with XDG_CONFIG_HOME, so every write in these tests lands
        // under the test environment's folder.
        EXPECT_TRUE(preferences.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        EXPECT_TRUE(preferences.set(u"text"_s, u"hello, world"_s));
        EXPECT_TRUE(preferences.set(u"number"_s, 3));
        EXPECT_TRUE(preferences.set(u"flag"_s, true));
        EXPECT_TRUE(preferences.set(u"real"_s, 1.5));
        EXPECT_TRUE(preferences.set(u"list"_s, QStringList{u"a"_s, u"b, c"_s}));
        // A one-element list must still come back as a list, not as a plain string.
        EXPECT_TRUE(preferences.set(u"one"_s, QStringList{u"only"_s}));
        EXPECT_TRUE(preferences.set(u"dictionary"_s, QVariantMap{{u"signature"_s, QStringList{u"x"_s}}, {u"version"_s, u"1"_s}}));
        // A real with a fractional part is compared with EXPECT_EQ below, so the stored text must
        // round-trip it exactly.
        EXPECT_TRUE(preferences.set(u"kestro.updates.lastCheck"_s, 1733843200.25));
    }
    // A new instance reads the file again, as another program would.
    Preferences preferences;
    EXPECT_EQ(preferences.string(u"text"_s), u"hello, world"_s);
    EXPECT_EQ(preferences.integer(u"number"_s), 3);
    EXPECT_EQ(preferences.boolean(u"flag"_s), true);
    EXPECT_EQ(preferences.real(u"real"_s), 1.5);
    EXPECT_EQ(preferences.real(u"kestro.updates.lastCheck"_s), 1733843200.25);
    EXPECT_EQ(preferences.stringList(u"list"_s), (QStringList{u"a"_s, u"b, c"_s}));
    EXPECT_EQ(preferences.stringList(u"one"_s), QStringList{u"only"_s});
    const std::optional<QVariantMap> dictionary = preferences.dictionary(u"dictionary"_s);
    ASSERT_TRUE(dictionary);
    // The nested list must keep its QStringList type inside the dictionary, not come back as text.
    EXPECT_EQ(dictionary->value(u"signature"_s).typeId(), QMetaType::QStringList);
    EXPECT_EQ(dictionary->value(u"version"_s).toString(), u"1"_s);

    // The wrong type reads as absent.
    EXPECT_FALSE(preferences.integer(u"text"_s));
    EXPECT_FALSE(preferences.boolean(u"number"_s));
    // A list is not a dictionary, so this read is empty even though the key exists.
    EXPECT_FALSE(preferences.dictionary(u"list"_s));
    EXPECT_FALSE(preferences.string(u"missing"_s));

    EXPECT_TRUE(preferences.remove(u"text"_s));
    // A new instance rereads the file, which proves the removal was written to disk and not only
    // dropped from memory.
    EXPECT_FALSE(Preferences().contains(u"text"_s));
}

namespace {

// Reads at most 4 << 20 = 4194304 bytes. An unreadable file yields a marker that no expected
// content equals, so a failed read cannot pass as an empty file.
QByteArray bytesOf(const QString &path)
{
    const Io::Result<QByteArray> content = Io::readFile(path, 4 << 20);
    return content ? *content : QByteArray("<unreadable>");
}

// Changes when the file is replaced or written.
std::pair<ino_t, qint64> identityOf(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mtime is folded into nanoseconds, for example 5 s and 20 ns give 5000000020. A stat
    // failure returns {0, 0}.
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The settings file, made anew (a new file, as an editor that saves by renaming makes).
QString placeSettings(const QByteArray &content)
{
    // A throwaway Preferences supplies the path, so the file is placed exactly where the code
    // under test will read it.
    const QString path = Preferences().fileName();
    EXPECT_TRUE(Io::makePath(QFileInfo(path).absolutePath()));
    EXPECT_TRUE(Io::saveToFile(path, content));
    return path;
}

} // namespace

TEST(Preferences, AHandEditedFileKeepsEveryByteTheProgramDidNotWrite)
{
    // The expected bytes hold the UTF-8 encoding of é, so a write in any other encoding fails the
    // byte comparison.
    const QByteArray player = u"/opt/café/player"_s.toUtf8();
    const struct
    {
        const char *name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"comments, unknown keys and sections, order",
         "; mine\n[General]\nzeta=\"x, y\"\npreferredPlayerPath=/usr/bin/mpv ; old\nuiLanguage=de\n[Window]\ngeometry=@ByteArray(\\x1)\n",
         "; mine\n[General]\nzeta=\"x, y\"\npreferredPlayerPath=" + player
             + " ; old\nuiLanguage=de\n[Window]\ngeometry=@ByteArray(\\x1)\n"},
        {"CRLF lines and a Latin-1 byte", "[General]\r\n; caf\xe9\r\nuiLanguage=de\r\nother=caf\xe9\r\n",
         "[General]\r\n; caf\xe9\r\nuiLanguage=de\r\nother=caf\xe9\r\npreferredPlayerPath=" + player + "\r\n"},
        {"a UTF-8 path written by hand", "[General]\nuiLanguage=de\npreferredPlayerPath=" + player + "\n",
         "[General]\nuiLanguage=de\npreferredPlayerPath=" + player + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placeSettings(c.before);
        // The identity is taken before any read, so the comparison below shows that neither
        // reading nor setting the value already stored rewrote or replaced the file.
        const auto identity = identityOf(path);
        // Reading writes nothing, and neither does storing the value a key already has.
        EXPECT_EQ(Preferences().string(u"uiLanguage"_s), u"de"_s);
        // In the CRLF case "other" holds a Latin-1 byte that is not UTF-8, and it must read as
        // absent. In the other cases the key simply does not exist.
        EXPECT_FALSE(Preferences().string(u"other"_s));
        EXPECT_TRUE(Preferences().set(u"uiLanguage"_s, u"de"_s));
        EXPECT_EQ(identityOf(path), identity);

        // In the first case this replaces the old value but keeps its trailing " ; old". In the
        // CRLF case it appends a line with CRLF. In the last case the value is already there, so
        // the bytes stay the same.
        EXPECT_TRUE(Preferences().set(u"preferredPlayerPath"_s, u"/opt/café/player"_s));
        EXPECT_EQ(bytesOf(path), c.after);
        EXPECT_EQ(Preferences().string(u"preferredPlayerPath"_s), u"/opt/café/player"_s);
    }
}

// The settings path is made a relative symlink to a file two folders up. Reading and writing must
// follow the link, and the link itself must survive.
TEST(Preferences, ALinkedFileStaysALink)
{
    const QString path = Preferences().fileName();
    const QString target = QDir::cleanPath(QFileInfo(path).absolutePath() + u"/../../dotfiles/Kestro.ini"_s);
    TestEnvironment::writeFile(target, "[General]\n; linked\nuiLanguage=en\n");
    ASSERT_TRUE(Io::makePath(QFileInfo(path).absolutePath()));
    // The relative target resolves against the link's own folder, which gives the same file that
    // target names.
    ASSERT_EQ(::symlink("../../dotfiles/Kestro.ini", QFile::encodeName(path).constData()), 0);

    EXPECT_EQ(Preferences().string(u"uiLanguage"_s), u"en"_s);
    EXPECT_TRUE(Preferences().set(u"uiLanguage"_s, u"de"_s));
    // Removing a key that does not exist still reports success.
    EXPECT_TRUE(Preferences().remove(u"missing"_s));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    // Only the value changed in the target, and its comment line is kept.
    EXPECT_EQ(bytesOf(target), "[General]\n; linked\nuiLanguage=de\n");
}

TEST(Preferences, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    // Larger than the lock file, so that the disk fills up while the settings are written.
    const QByteArray comment = "; " + QByteArray(300, 'x') + '\n';
    const QByteArray before = "[General]\n" + comment + "uiLanguage=en\n";
    const struct
    {
        const char *name;
        QByteArray content;
        // Each hinder makes the next write fail and returns an undo. An empty undo means the
        // failure cannot be lifted, and the loop then skips the rewrite check.
        std::function<std::function<void()>(const QString &path)> hinder;
    } cases[] = {
        {"a read-only file", before,
         [](const QString &path) {
             EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
             // The undo restores 0644 so that the later write can succeed.
             return [path] { EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0); };
         }},
        {"a full disk", before,
         [](const QString &) {
             // The limit lives in a shared optional so that the copyable std::function can hold
             // it. It stays in force until undo resets it.
             auto limit = std::make_shared<std::optional<FileSizeLimit>>(std::in_place, 200);
             return [limit] { limit->reset(); };
         }},
        {"a file too large to be ours", before + QByteArray(1 << 20, ';') + '\n',
         [](const QString &) { return std::function<void()>(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placeSettings(c.content);
        const std::function<void()> undo = c.hinder(path);
        // The write must report failure rather than pretend it succeeded.
        EXPECT_FALSE(Preferences().set(u"uiLanguage"_s, u"de"_s));
        // The value holds for the rest of this run.
        EXPECT_EQ(Preferences().string(u"uiLanguage"_s), u"de"_s);
        if (undo)
            undo();
        // After the undo the file still holds exactly its old bytes.
        EXPECT_EQ(bytesOf(path), c.content);
        // Only Kestro.ini may remain in the folder, so no temporary or lock file is left behind by
        // the failed write.
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"Kestro.ini"_s});
        if (!undo)
            continue;
        // Once the file can be written again, the next write stores the value.
        EXPECT_TRUE(Preferences().set(u"uiLanguage"_s, u"de"_s));
        // Only the value changed: the 303-byte comment line and the section header are kept as
        // they were.
        EXPECT_EQ(bytesOf(path), "[General]\n" + comment + "uiLanguage=de\n");
    }
}
