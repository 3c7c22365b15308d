/*
 * Checks ProbeDocument's store, isUsable and remove. store must write probe.info.json as a private
 * regular file in a private folder, without following a link at the file's name or at the folder's
 * name. A stored document is usable only within freshness after the probe, and only while the file
 * on disk is still the one written. remove deletes only that file.
 */
#include "queue/ProbeDocument.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat describes a link itself rather than its target. It returns 0 on failure, so both the type
// check and the permission check fail for a missing path.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Sample document; after storing, its bytes are compared verbatim with the file.
const QByteArray document = R"({"id":"v","url":"https://media.example/v.mp4","cookies":"sid=secret; Domain=.example"})";

} // namespace

// Whatever stands at the document's name, the new document is a private regular file there and
// nothing outside the folder is written.
TEST(ProbeDocument, StoresAPrivateFileWithoutFollowingLinks)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder, const QString &outside)> plant;
        bool stored;
    };
    // The first three cases leave a place where store can write, and a link at the document's name
    // is replaced rather than written through. Only a link standing in for the folder itself makes
    // store fail.
    const Case cases[] = {
        {"no folder yet", [](const QString &, const QString &) {}, true},
        {"an earlier document",
         [](const QString &folder, const QString &) {
             TestEnvironment::writeFile(folder + u"/probe.info.json"_s, "{\"old\":1}");
         },
         true},
        {"a link at the document's name",
         [](const QString &folder, const QString &outside) {
             QDir().mkpath(folder);
             QFile::link(outside + u"/target.json"_s, folder + u"/probe.info.json"_s);
         },
         true},
        {"the folder is a link",
         [](const QString &folder, const QString &outside) {
             QDir().mkpath(QFileInfo(folder).path());
             QFile::link(outside, folder);
         },
         false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = TestEnvironment::makeDirectory(u"output%1"_s.arg(index));
        const QString outside = TestEnvironment::makeDirectory(u"outside%1"_s.arg(index++));
        // After each case this file must be unchanged and alone in its directory, so nothing was
        // written through a link.
        TestEnvironment::writeFile(outside + u"/target.json"_s, "untouched");
        const QString folder = output + u"/.kestro-partials/10000000-0000-0000-0000-000000000001"_s;
        c.plant(folder, outside);

        const std::optional<ProbeDocument> stored = ProbeDocument::store(folder, document);
        EXPECT_EQ(stored.has_value(), c.stored);
        EXPECT_EQ(contentOf(outside + u"/target.json"_s), "untouched");
        EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{u"target.json"_s});
        if (!stored)
            continue;
        EXPECT_EQ(stored->path(), folder + u"/probe.info.json"_s);
        EXPECT_EQ(contentOf(stored->path()), document);
        EXPECT_TRUE(S_ISREG(modeOf(stored->path())));
        // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits. The file
        // must be 0600, and both the item folder and .kestro-partials above it must be 0700.
        EXPECT_EQ(modeOf(stored->path()) & 07777, 0600);
        EXPECT_EQ(modeOf(folder) & 07777, 0700);
        EXPECT_EQ(modeOf(QFileInfo(folder).path()) & 07777, 0700);
        // Nothing of the writing is left beside it.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"probe.info.json"_s});
    }
}

// Usable only within the bound after the probe, and only while it is the very file written.
TEST(ProbeDocument, UsableWhileFreshAndUnchanged)
{
    // A fixed instant passed to store as the probe time and compared with each case's now, so
    // freshness is tested without the real clock.
    const ProbeDocument::Clock::time_point probed{1000h};
    struct Case
    {
        const char *name;
        ProbeDocument::Clock::time_point now;
        std::function<void(const QString &path)> change;
        bool usable;
    };
    // At the edge of the bound, freshness minus one second is still usable and exactly freshness
    // is not; a clock reading before the probe is rejected too. The changing cases remove,
    // replace, relink or grow the file, so it is no longer the one written.
    const Case cases[] = {
        {"at once", probed, {}, true},
        {"just inside the bound", probed + ProbeDocument::freshness - 1s, {}, true},
        {"at the bound", probed + ProbeDocument::freshness, {}, false},
        {"long after", probed + 6h, {}, false},
        {"a clock before the probe", probed - 1s, {}, false},
        {"removed", probed, [](const QString &path) { QFile::remove(path); }, false},
        {"replaced by another document",
         probed,
         [](const QString &path) {
             QFile::remove(path);
             TestEnvironment::writeFile(path, R"({"url":"https://elsewhere.example/v.mp4"})");
         },
         false},
        {"replaced by a link",
         probed,
         [](const QString &path) {
             const QString copy = TestEnvironment::writeFile(TestEnvironment::root() + u"/copy.json"_s, document);
             QFile::remove(path);
             QFile::link(copy, path);
         },
         false},
        {"grown", probed, [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("x");
         },
         false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::root() + u"/fresh%1/.kestro-partials/ID"_s.arg(index++);
        const std::optional<ProbeDocument> stored = ProbeDocument::store(folder, document, probed);
        ASSERT_TRUE(stored);
        if (c.change)
            c.change(stored->path());
        EXPECT_EQ(stored->isUsable(c.now), c.usable);
        // Only the very file written is ever removed.
        const bool wasThere = QFileInfo(stored->path()).exists() || QFileInfo(stored->path()).isSymLink();
        stored->remove();
        // Only in the unchanged cases does remove delete the file. A changed file that is present
        // is left in place, and a removed one stays absent.
        EXPECT_EQ(QFileInfo(stored->path()).exists() || QFileInfo(stored->path()).isSymLink(),
                  wasThere && c.change != nullptr);
    }
}
