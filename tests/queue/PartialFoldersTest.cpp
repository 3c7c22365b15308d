/*
 * Checks how PartialFolders treats leftover partial-download folders under an output directory's
 * .kestro-partials. prepare either takes over a matching leftover or empties a folder.
 * claimInterrupted lists folders whose recorded owner has ended and makes this process their
 * owner. discardPartialFiles drops only part files. Each test plants folders with part files and
 * resume.json records, then checks which folders remain, what their records hold and where bytes
 * ended up. Every planted record carries this process's pid, so the recorded start time alone
 * decides whether the owner still runs.
 */
#include "engine/DownloadOptions.h"
#include "queue/PartialFolders.h"
#include "queue/ProbeDocument.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString pageLink = u"https://video.example/watch?v=1"_s;

// Field 22 of /proc/self/stat: this process's start time.
QString ownStartTime()
{
    QFile stat(u"/proc/self/stat"_s);
    EXPECT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray text = stat.readAll();
    // Skips past the last ')' because the parenthesised command name may itself hold spaces or
    // parentheses. The fields after it start at field 3, so index 19 after splitting is field 22.
    // An unreadable file yields an empty string.
    return QString::fromLatin1(text.mid(text.lastIndexOf(')') + 1).simplified().split(' ').value(19));
}

// The options differ only in the format selector, so two calls with different formats give
// fingerprints that the first test expects prepare to treat as a different download.
QJsonObject fingerprint(const QString &format)
{
    DownloadOptions options;
    options.formatSelector = format;
    options.filenameTemplate = u"%(title)s.%(ext)s"_s;
    return PartialFolders::fingerprint(options);
}

// One planted folder: its name, the url and options fingerprint for its record, the owner's start
// time and the resource identity.
struct Leftover
{
    QString name;
    QString url;
    QJsonObject fingerprint;
    QString started; // with this process's id; empty for no record at all
    std::optional<QJsonObject> identity = QJsonObject(); // none: a record of an older version
};

// An identity holding only a timestamp. The tests treat two different timestamps as a resource
// that changed between runs.
QJsonObject modified(int timestamp)
{
    return {{u"timestamp"_s, timestamp}};
}

class PartialFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A directory named after the running test keeps each test's partial folders apart from
        // the others.
        output = TestEnvironment::makeDirectory(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        partials = output + u"/.kestro-partials"_s;
    }

    QString plant(const Leftover &leftover) const
    {
        const QString folder = partials + u'/' + leftover.name;
        // The part file holds the folder's own name, so after a takeover the test can tell which
        // leftover's bytes moved into the target.
        TestEnvironment::writeFile(folder + u"/clip.mp4.part"_s, leftover.name.toUtf8());
        // With no start time given, no resume.json is written at all.
        if (!leftover.started.isEmpty()) {
            // The pid is always this process's, so only the start time decides whether the owner
            // counts as alive.
            QJsonObject record{{u"url"_s, leftover.url},
                               {u"options"_s, leftover.fingerprint},
                               {u"pid"_s, qint64(::getpid())},
                               {u"started"_s, leftover.started}};
            if (leftover.identity)
                record.insert(u"identity"_s, *leftover.identity);
            TestEnvironment::writeFile(folder + u"/resume.json"_s, QJsonDocument(record).toJson());
        }
        return folder;
    }

    // Sorted by name, so results can be compared against a fixed ordered list.
    QStringList folders() const { return QDir(partials).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }

    QString output;
    QString partials;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(PartialFoldersTest, ContinuesOnlyALeftoverOfTheSameResourceWhoseOwnerIsGone)
{
    const QString alive = ownStartTime();
    // The same process id with another start time is a recycled id: that owner is gone.
    const QString recycled = u"1"_s;
    // Expected outcomes: the first is kept because its owner, this process, still runs; the second
    // is kept because its format differs; the third because its url differs. The fourth (no
    // identity) and the fifth (timestamp 1 against 2) are stale and removed. The sixth matches in
    // url, options and identity and is taken over.
    const Leftover leftovers[] = {
        {u"10000000-0000-0000-0000-000000000001"_s, pageLink, fingerprint(u"best"_s), alive, modified(2)},
        {u"10000000-0000-0000-0000-000000000002"_s, pageLink, fingerprint(u"worst"_s), recycled, modified(2)},
        {u"10000000-0000-0000-0000-000000000003"_s, pageLink + u"2"_s, fingerprint(u"best"_s), recycled, modified(2)},
        // Stale: written before resources were identified, or for an older version.
        {u"10000000-0000-0000-0000-000000000004"_s, pageLink, fingerprint(u"best"_s), recycled, std::nullopt},
        {u"10000000-0000-0000-0000-000000000005"_s, pageLink, fingerprint(u"best"_s), recycled, modified(1)},
        {u"10000000-0000-0000-0000-000000000006"_s, pageLink, fingerprint(u"best"_s), recycled, modified(2)},
    };
    for (const Leftover &leftover : leftovers)
        plant(leftover);

    PartialFolders::Context context;
    context.title = u"Clip"_s;
    context.identity = modified(2);
    const QString target = partials + u"/20000000-0000-0000-0000-000000000001"_s;
    // prepare returns true when it took over a leftover. The sixth leftover's part file is now in
    // the target, and the expected list leaves out the fourth to sixth folders.
    EXPECT_TRUE(PartialFolders::prepare(target, pageLink, fingerprint(u"best"_s), context));
    EXPECT_EQ(contentOf(target + u"/clip.mp4.part"_s), leftovers[5].name.toUtf8());
    EXPECT_EQ(folders(), (QStringList{leftovers[0].name, leftovers[1].name, leftovers[2].name,
                                      u"20000000-0000-0000-0000-000000000001"_s}));
    // The new record names this process as owner with its real start time, and it keeps the
    // context passed to prepare.
    const std::optional<PartialFolders::Record> record = PartialFolders::readRecord(target);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, ::getpid());
    EXPECT_EQ(record->started, alive);
    EXPECT_EQ(record->context.title, u"Clip"_s);
    EXPECT_EQ(record->context.identity, modified(2));

    // Now this process owns it: nobody else takes it, and a second item starts afresh.
    const QString second = partials + u"/20000000-0000-0000-0000-000000000002"_s;
    // The matching folder is now owned by a live process, so nothing is taken over. prepare
    // returns false and leaves no part file, yet it still writes a record.
    EXPECT_FALSE(PartialFolders::prepare(second, pageLink, fingerprint(u"best"_s), context));
    EXPECT_TRUE(QDir(second).entryList({u"*.part"_s}).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(second + u"/resume.json"_s));

    // Its own folder, when the resource has changed since, is emptied.
    context.identity = modified(3);
    // On a folder it already owns, prepare returns false and drops the part files when the
    // identity (3) differs from the recorded one (2).
    EXPECT_FALSE(PartialFolders::prepare(target, pageLink, fingerprint(u"best"_s), context));
    EXPECT_TRUE(QDir(target).entryList({u"*.part"_s}).isEmpty());
}

TEST_F(PartialFoldersTest, ListsAndClaimsOnlyValidRecordsOfEndedOwners)
{
    // Start time "1" with this process's pid stands for a recycled id, so the owner is gone.
    const QString gone = u"1"_s;
    // A record with every field filled in. Most cases below change one field to a value the
    // listing must reject.
    const QJsonObject valid{{u"url"_s, pageLink},
                            {u"options"_s, fingerprint(u"best"_s)},
                            {u"pid"_s, qint64(::getpid())},
                            {u"started"_s, gone},
                            {u"title"_s, u"A clip"_s},
                            {u"site"_s, u"Example"_s},
                            {u"playlistTitle"_s, u"List"_s},
                            {u"playlistIndex"_s, 3},
                            {u"identity"_s, modified(2)},
                            {u"sizes"_s, QJsonArray{5000}}};
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject object = valid;
        object.insert(key, value);
        return QJsonDocument(object).toJson();
    };
    QJsonObject older = valid; // before resources were identified: still listed
    older.remove(u"identity"_s);
    older.remove(u"sizes"_s);
    older.remove(u"title"_s);
    struct Case
    {
        QString name;
        QByteArray record; // empty: none
        bool listed;
    };
    // Only the first two are expected to be listed. The others hold, in order: a record whose
    // owner has this process's real start time, truncated JSON, a 70000-character title, a pid
    // given as a string, an ftp url, playlist index 0, a negative size, a lower-case digit in the
    // folder name, no record at all, and a record that is a JSON array.
    const QList<Case> cases{
        {u"40000000-0000-0000-0000-000000000001"_s, QJsonDocument(valid).toJson(), true},
        {u"40000000-0000-0000-0000-000000000002"_s, QJsonDocument(older).toJson(), true},
        {u"40000000-0000-0000-0000-000000000003"_s, with(u"started"_s, ownStartTime()), false}, // owner alive
        {u"40000000-0000-0000-0000-000000000004"_s, "{\"url\":", false},
        {u"40000000-0000-0000-0000-000000000005"_s, with(u"title"_s, QString(70000, u'x')), false},
        {u"40000000-0000-0000-0000-000000000006"_s, with(u"pid"_s, u"12"_s), false},
        {u"40000000-0000-0000-0000-000000000007"_s, with(u"url"_s, u"ftp://video.example/a"_s), false},
        {u"40000000-0000-0000-0000-000000000008"_s, with(u"playlistIndex"_s, 0), false},
        {u"40000000-0000-0000-0000-000000000009"_s, with(u"sizes"_s, QJsonArray{-1}), false},
        {u"40000000-0000-0000-0000-00000000000a"_s, QJsonDocument(valid).toJson(), false}, // not an item's name
        {u"40000000-0000-0000-0000-00000000000B"_s, {}, false},
        {u"40000000-0000-0000-0000-00000000000C"_s, "[]", false},
    };
    for (const Case &c : cases) {
        // Each folder gets 1234 bytes at its top and 66 in a subfolder. A listed folder's
        // downloadedBytes of 1300 therefore shows that subfolders are counted.
        TestEnvironment::writeFile(partials + u'/' + c.name + u"/clip.mp4.part"_s, QByteArray(1234, 'p'));
        TestEnvironment::writeFile(partials + u'/' + c.name + u"/sub/clip.m4a.part"_s, QByteArray(66, 'p'));
        if (!c.record.isEmpty())
            TestEnvironment::writeFile(partials + u'/' + c.name + u"/resume.json"_s, c.record);
    }
    // A link in the shape of an item folder must not lead the listing elsewhere.
    const QString outside = TestEnvironment::makeDirectory(u"outside"_s);
    TestEnvironment::writeFile(outside + u"/resume.json"_s, QJsonDocument(valid).toJson());
    // The link's target holds a valid record. The listing must neither list it nor rewrite it,
    // which the check on the outside resume.json confirms.
    ASSERT_TRUE(QFile::link(outside, partials + u"/40000000-0000-0000-0000-00000000000D"_s));

    const QList<PartialFolders::Interrupted> found = PartialFolders::claimInterrupted(output);
    QStringList listed;
    for (const PartialFolders::Interrupted &entry : found)
        listed.append(entry.id.toString(QUuid::WithoutBraces).toUpper());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{cases[0].name, cases[1].name}));
    for (const PartialFolders::Interrupted &entry : found) {
        EXPECT_EQ(entry.downloadedBytes, 1234 + 66);
        EXPECT_EQ(entry.record.url, pageLink);
        // Claimed: this process is its owner now.
        const std::optional<PartialFolders::Record> record = PartialFolders::readRecord(entry.directory);
        ASSERT_TRUE(record);
        // Claiming rewrites the record's start time to this process's. That is why the second
        // claim at the end finds nothing.
        EXPECT_EQ(record->started, ownStartTime());
        // The full record keeps title, site, playlist fields, sizes and identity. The older record
        // without identity is still listed, with hasIdentity false.
        if (entry.id.toString(QUuid::WithoutBraces).toUpper() == cases[0].name) {
            EXPECT_EQ(entry.record.context.title, u"A clip"_s);
            EXPECT_EQ(entry.record.context.site, u"Example"_s);
            EXPECT_EQ(entry.record.context.playlistTitle, u"List"_s);
            EXPECT_EQ(entry.record.context.playlistIndex, 3);
            EXPECT_EQ(entry.record.sizes, QList<qint64>{5000});
            EXPECT_TRUE(entry.record.hasIdentity);
        } else {
            EXPECT_FALSE(entry.record.hasIdentity);
        }
    }
    // Everything else is left exactly as it was.
    for (const Case &c : cases) {
        EXPECT_EQ(QFileInfo::exists(partials + u'/' + c.name + u"/clip.mp4.part"_s), true) << c.name.toStdString();
        // Claiming rewrote the listed folders' records, so only the unlisted ones are compared
        // byte for byte. Folders without a record have nothing to compare.
        if (!c.listed && !c.record.isEmpty()) {
            EXPECT_EQ(contentOf(partials + u'/' + c.name + u"/resume.json"_s), c.record) << c.name.toStdString();
        }
    }
    EXPECT_EQ(contentOf(outside + u"/resume.json"_s), QJsonDocument(valid).toJson());
    // Claimed folders are this process's now: a second look lists nothing.
    EXPECT_TRUE(PartialFolders::claimInterrupted(output).isEmpty());
}

// The analysis writes the probe's document into the item's folder before its download starts:
// the folder still takes over a matching leftover, and the document survives a fresh start.
TEST_F(PartialFoldersTest, TheProbesDocumentGoesAlongWithTheFolder)
{
    const Leftover leftover{u"10000000-0000-0000-0000-000000000001"_s, pageLink, fingerprint(u"best"_s), u"1"_s,
                            modified(2)};
    // The leftover matches in url, options and identity, and its owner start time of "1" counts as
    // ended.
    plant(leftover);
    const QString target = partials + u"/20000000-0000-0000-0000-000000000001"_s;
    // The document is stored first, so the target folder already exists when prepare runs. The
    // takeover must still happen and must keep the document usable.
    const std::optional<ProbeDocument> document = ProbeDocument::store(target, "{\"url\":\"https://media.example/v\"}");
    ASSERT_TRUE(document);

    PartialFolders::Context context;
    context.identity = modified(2);
    EXPECT_TRUE(PartialFolders::prepare(target, pageLink, fingerprint(u"best"_s), context));
    // Only the target remains: the leftover's folder is gone, and its part file is in the target.
    EXPECT_EQ(folders(), QStringList{u"20000000-0000-0000-0000-000000000001"_s});
    EXPECT_EQ(contentOf(target + u"/clip.mp4.part"_s), leftover.name.toUtf8());
    EXPECT_TRUE(document->isUsable());

    // The partial files are not the document's: it stays when they go.
    ASSERT_TRUE(PartialFolders::discardPartialFiles(target));
    EXPECT_TRUE(QDir(target).entryList({u"*.part"_s}).isEmpty());
    EXPECT_TRUE(document->isUsable());
    EXPECT_TRUE(PartialFolders::readRecord(target));
    TestEnvironment::writeFile(target + u"/clip.mp4.part"_s, "bytes");
    // The changed identity makes prepare remove the freshly written part file, and the document
    // survives this as well.
    context.identity = modified(3);
    EXPECT_FALSE(PartialFolders::prepare(target, pageLink, fingerprint(u"best"_s), context));
    EXPECT_TRUE(QDir(target).entryList({u"*.part"_s}).isEmpty());
    EXPECT_TRUE(document->isUsable());
}

// A document too old for any run to start from is not kept by the listing of interrupted
// downloads; a younger one of a living program's analysis is left alone.
TEST_F(PartialFoldersTest, ListingRemovesDocumentsTooOldToStartFrom)
{
    // Moves a file's modification time that many seconds into the past, so the document appears
    // that old.
    const auto age = [](const QString &path, std::chrono::seconds seconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds.count()),
                                     QFileDevice::FileModificationTime));
    };
    const QByteArray json = "{\"url\":\"https://media.example/v\"}";
    const QString young = partials + u"/30000000-0000-0000-0000-000000000001"_s;
    const QString old = partials + u"/30000000-0000-0000-0000-000000000002"_s;
    ASSERT_TRUE(ProbeDocument::store(young, json));
    ASSERT_TRUE(ProbeDocument::store(old, json));
    // Exactly freshness old, the age UsableWhileFreshAndUnchanged counts as unusable. This folder
    // has no record, and the expected list shows it removed entirely.
    age(old + u"/probe.info.json"_s, ProbeDocument::freshness);
    // Planted with the record of an ended owner, so it can be claimed; its document is made a
    // minute older than the bound.
    const QString claimed = plant({u"30000000-0000-0000-0000-000000000003"_s, pageLink, fingerprint(u"best"_s),
                                   u"1"_s, modified(2)});
    ASSERT_TRUE(ProbeDocument::store(claimed, json));
    age(claimed + u"/probe.info.json"_s, ProbeDocument::freshness + std::chrono::seconds(60));

    const QList<PartialFolders::Interrupted> found = PartialFolders::claimInterrupted(output);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].directory, claimed);
    // Only the planted part file counts: it holds the 36-byte folder name, and the removed
    // document adds nothing.
    EXPECT_EQ(found[0].downloadedBytes, QByteArray("30000000-0000-0000-0000-000000000003").size());
    EXPECT_FALSE(QFileInfo::exists(claimed + u"/probe.info.json"_s));
    EXPECT_EQ(folders(), (QStringList{u"30000000-0000-0000-0000-000000000001"_s, u"30000000-0000-0000-0000-000000000003"_s}));
    // The young folder has no record either, yet both it and its document stay.
    EXPECT_TRUE(QFileInfo::exists(young + u"/probe.info.json"_s));
}
