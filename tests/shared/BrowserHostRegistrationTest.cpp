// Registering the native-messaging host with the browsers found in the configuration folder.
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "platform/Preferences.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Preferences key under which registration keeps the extension IDs it has allowed; the tests read
// it through remembered() and check that it is absent after a failure.
const QString key = u"browserExtensionIDs"_s;

// Every browser folder, manifest and test path below is built under this directory, so each test
// works inside the configuration folder named by the environment variable.
QString config()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

// The browser argument may be a nested folder such as "Citro Labs/ego lite"; the manifest always
// goes into its NativeMessagingHosts subfolder.
QString manifestPath(const QString &browser)
{
    return config() + u'/' + browser + u"/NativeMessagingHosts/dev.kestro.bridge.json"_s;
}

// Distinct IDs of 32 letters a-p.
QString idNumber(int n)
{
    // The result is 31 'a' characters followed by 'a' + n. For example, n = 1 gives thirty-one
    // 'a's and then 'b', and n = 8 ends in 'i'. Only n from 0 to 15 keeps the last letter within
    // a-p.
    return QString(31, u'a') + QChar(u'a' + n);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array, so a comparison against expected
    // contents fails instead of throwing, and before.isEmpty() can detect a manifest that was
    // never written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList remembered()
{
    // An absent key becomes an empty list, so tests can compare the stored IDs without first
    // checking that the key exists.
    return Preferences().stringList(key).value_or(QStringList());
}

} // namespace

// With no new ID and nothing remembered, registration has no origin to allow, so it must neither
// create the NativeMessagingHosts folder nor create the preferences key.
TEST(BrowserHostRegistration, NothingKnownDoesNothing)
{
    QDir().mkpath(config() + u"/chromium"_s);
    EXPECT_NO_THROW(BrowserBridge::registerHost(std::nullopt, u"/opt/brisvane-download"_s));
    EXPECT_FALSE(QFileInfo::exists(config() + u"/chromium/NativeMessagingHosts"_s));
    EXPECT_FALSE(Preferences().contains(key));
}

// No browser folder exists under the configuration directory, so registration throws, and the ID
// is not stored for a registration that wrote nothing.
TEST(BrowserHostRegistration, NoBrowserFolderFailsAndRemembersNothing)
{
    EXPECT_THROW(BrowserBridge::registerHost(idNumber(0), u"/opt/brisvane-download"_s), BrowserSession::SessionError);
    EXPECT_FALSE(Preferences().contains(key));
}

TEST(BrowserHostRegistration, WritesTheManifestIntoEachBrowserThatExists)
{
    QDir().mkpath(config() + u"/chromium"_s);
    QDir().mkpath(config() + u"/Citro Labs/ego lite"_s);
    // The bundle path ends in a slash, yet the expected manifest path below has no doubled slash
    // before Contents.
    BrowserBridge::registerHost(idNumber(1), u"/opt/brisvane-download/"_s);

    const QByteArray expected =
        R"({"allowed_origins":["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab/"],)"
        R"("description":"Kestro browser session bridge","name":"dev.kestro.bridge",)"
        R"("path":"/opt/brisvane-download/Contents/Helpers/KestroBridge","type":"stdio"})";
    EXPECT_EQ(read(manifestPath(u"chromium"_s)), expected);
    EXPECT_EQ(read(manifestPath(u"Citro Labs/ego lite"_s)), expected);
    // Only existing browser folders get a manifest; folders for browsers that are not installed
    // are never created.
    for (const QString &absent : {u"google-chrome"_s, u"microsoft-edge"_s, u"BraveSoftware/Brave-Browser"_s})
        EXPECT_FALSE(QFileInfo::exists(config() + u'/' + absent)) << absent.toStdString();
    EXPECT_EQ(remembered(), QStringList{idNumber(1)});

    // A later start-up registration without an ID rewrites the manifest for a moved bundle.
    BrowserBridge::registerHost(std::nullopt, u"/home/me/.local/opt/brisvane-download"_s);
    // Only the path is checked here; the origins still come from the remembered ID list, because
    // no new ID was given.
    EXPECT_EQ(QJsonDocument::fromJson(read(manifestPath(u"chromium"_s))).object().value(u"path"_s).toString(),
              u"/home/me/.local/opt/brisvane-download/Contents/Helpers/KestroBridge"_s);
}

TEST(BrowserHostRegistration, KeepsTheNewestEightIDs)
{
    QDir().mkpath(config() + u"/google-chrome"_s);
    // Eight distinct IDs fill the store. Registering idNumber(3) again must leave the count at 8
    // instead of 9.
    for (int n = 0; n < 8; ++n)
        BrowserBridge::registerHost(idNumber(n), u"/opt/b"_s);
    // A known ID is not appended again.
    BrowserBridge::registerHost(idNumber(3), u"/opt/b"_s);
    EXPECT_EQ(remembered().size(), 8);

    // A ninth distinct ID pushes out the oldest one, idNumber(0). The expected order 1..8 shows
    // that re-registering idNumber(3) did not move it to the end.
    BrowserBridge::registerHost(idNumber(8), u"/opt/b"_s);
    QStringList ids;
    QJsonArray origins;
    for (int n = 1; n <= 8; ++n) {
        ids.append(idNumber(n));
        origins.append(QString(u"chrome-extension://"_s + idNumber(n) + u'/'));
    }
    EXPECT_EQ(remembered(), ids);
    // The manifest lists its origins in the same order as the stored IDs.
    EXPECT_EQ(QJsonDocument::fromJson(read(manifestPath(u"google-chrome"_s))).object().value(u"allowed_origins"_s),
              origins);
}

TEST(BrowserHostRegistration, FailedWriteRemembersNothing)
{
    QDir().mkpath(config() + u"/chromium"_s);
    // A plain file sits where the NativeMessagingHosts folder must be, so the manifest cannot be
    // written; this must raise FileError and store no ID.
    TestEnvironment::writeFile(config() + u"/chromium/NativeMessagingHosts"_s, "a file, not a folder");
    EXPECT_THROW(BrowserBridge::registerHost(idNumber(2), u"/opt/b"_s), FileError);
    EXPECT_FALSE(Preferences().contains(key));
}

TEST(BrowserHostRegistration, FullDiskKeepsTheOldManifest)
{
    QDir().mkpath(config() + u"/chromium"_s);
    BrowserBridge::registerHost(idNumber(1), u"/opt/b"_s);
    const QByteArray before = read(manifestPath(u"chromium"_s));
    ASSERT_FALSE(before.isEmpty());
    {
        // The limit lasts only for this block, so the reads after it see the file system as it was
        // left by the failed registration.
        const FileSizeLimit limit(16);
        EXPECT_THROW(BrowserBridge::registerHost(idNumber(2), u"/opt/b"_s), FileError);
    }
    // The old manifest is byte-identical. Listing hidden files as well shows that the failed write
    // left no other file beside it, and ID 2 was not remembered.
    EXPECT_EQ(read(manifestPath(u"chromium"_s)), before);
    EXPECT_EQ(QDir(config() + u"/chromium/NativeMessagingHosts"_s).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"dev.kestro.bridge.json"_s});
    EXPECT_EQ(remembered(), QStringList{idNumber(1)});
}

TEST(BrowserHostRegistration, MalformedIDsAreRefused)
{
    QDir().mkpath(config() + u"/chromium"_s);
    // The ID has the right length of 32, but 'z' lies outside a-p, so registration refuses it
    // before writing anything.
    EXPECT_THROW(BrowserBridge::registerHost(QString(32, u'z'), u"/opt/b"_s), BrowserSession::SessionError);
    // A hand-edited store cannot smuggle an origin into the manifest.
    EXPECT_TRUE(Preferences().set(key, QStringList{u"x/\",\"chrome-extension://evil"_s, idNumber(4)}));
    BrowserBridge::registerHost(std::nullopt, u"/opt/b"_s);
    EXPECT_EQ(QJsonDocument::fromJson(read(manifestPath(u"chromium"_s))).object().value(u"allowed_origins"_s),
              QJsonArray{QString(u"chrome-extension://"_s + idNumber(4) + u'/')});
}

// The extension the bundle ships comes first in every manifest and stays there, however many
// other identifiers are allowed after it.
TEST(BrowserHostRegistration, TheBundledExtensionIsNeverPushedOut)
{
    // A bundle folder inside the test root, laid out like the installed bundle, so the identifier
    // file sits at the path that bundledExtensionID reads.
    const QString bundle = TestEnvironment::root() + u"/brisvane-download"_s;
    const QString own = u"lnaokeefjgomcjaieadaepgfconjebcd"_s;
    // The file ends in a newline, and the assertion below shows that the newline is not part of
    // the returned ID.
    TestEnvironment::writeFile(bundle + u"/Contents/Resources/BrowserExtension/EXTENSION_ID"_s, own.toLatin1() + '\n');
    ASSERT_EQ(BrowserBridge::bundledExtensionID(bundle), own);
    QDir().mkpath(config() + u"/chromium"_s);

    // After the bundled ID come twelve others, 0..11. The bundled ID counts toward the eight kept
    // entries, so only the newest seven, 5..11, remain and 0..4 are dropped.
    BrowserBridge::registerHost(own, bundle);
    for (int n = 0; n < 12; ++n)
        BrowserBridge::registerHost(idNumber(n), bundle);

    QStringList expected{own};
    QJsonArray origins{QString(u"chrome-extension://"_s + own + u'/')};
    for (int n = 5; n < 12; ++n) {
        expected.append(idNumber(n));
        origins.append(QString(u"chrome-extension://"_s + idNumber(n) + u'/'));
    }
    EXPECT_EQ(remembered(), expected);
    EXPECT_EQ(QJsonDocument::fromJson(read(manifestPath(u"chromium"_s))).object().value(u"allowed_origins"_s), origins);

    // Others only, for a bundle whose own identifier was never connected: it is allowed all the same.
    EXPECT_TRUE(Preferences().set(key, QStringList{idNumber(1)}));
    BrowserBridge::registerHost(std::nullopt, bundle);
    EXPECT_EQ(QJsonDocument::fromJson(read(manifestPath(u"chromium"_s))).object().value(u"allowed_origins"_s),
              (QJsonArray{QString(u"chrome-extension://"_s + own + u'/'), QString(u"chrome-extension://"_s + idNumber(1) + u'/')}));

    // A malformed or missing identifier file names no extension.
    TestEnvironment::writeFile(bundle + u"/Contents/Resources/BrowserExtension/EXTENSION_ID"_s, "not-an-id\n");
    // The text fails the ID format, and the second call names a folder with no identifier file;
    // both give nullopt.
    EXPECT_EQ(BrowserBridge::bundledExtensionID(bundle), std::nullopt);
    EXPECT_EQ(BrowserBridge::bundledExtensionID(TestEnvironment::root() + u"/nowhere"_s), std::nullopt);
}
