/*
 * Tests drive an UpdateManager against a local TLS server that serves a signed release feed and
 * installer files, through a network object that trusts that server's certificate. The fixture
 * builds the configuration from the server's /service URL and the test signer's public key. Each
 * test sets routes, creates a manager and runs check, checkIfDue, checkOnLaunch or
 * downloadCompatible until finished is emitted. Tests share the stored last-check time in
 * Preferences, the downloads and temp directories, and the revealed list that records paths handed
 * to the revealer.
 */
#include "TestEnvironment.h"
#include "TestTlsServer.h"
#include "UpdateTestSupport.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"
#include "updates/UpdateError.h"
#include "updates/UpdateManager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Maps an error kind to the same description the manager reports, so status checks do not spell
// out the messages.
QString text(UpdateError::Kind kind)
{
    return UpdateError::errorDescription(kind);
}

// Lower-case hex SHA-256, the form a release entry carries; tests use it to make digests that
// either match or deliberately miss the served installer.
QString hexDigest(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

class UpdateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server must be running before its certificate and URL are read on the next two
        // lines.
        ASSERT_TRUE(server.start());
        network = std::make_unique<TrustingNetwork>(server.certificate());
        configuration = UpdateConfiguration{QUrl(server.url(u"/service"_s)), signer.publicKey()};
    }

    std::unique_ptr<UpdateManager> makeManager(const QString &version = u"1.5.0"_s)
    {
        // The default running version 1.5.0 is what feed releases are compared against.
        auto manager = std::make_unique<UpdateManager>(configuration, version, network.get());
        // The revealer records every path it is given and completes with a message when
        // revealFails is set, or with nullopt to report success.
        manager->setRevealer([this](const QString &path, QObject *, Workspace::Completion done) {
            revealed.append(path);
            done(revealFails ? std::optional<QString>(u"no file manager"_s) : std::nullopt);
        });
        return manager;
    }

    QJsonObject release(const QString &version, const QString &sha256 = QString(64, u'a'))
    {
        // The default digest of 64 'a' characters is well-formed but matches no served content, so
        // it only suits tests that never download; the installer URL is /files/<version>.deb.
        return UpdateRelease{version, server.url(u"/files/"_s + version + u".deb"_s), sha256,
                             u"Notes"_s, server.url(u"/notes"_s)}
            .toJson();
    }

    void serveFeed(const QJsonArray &releases)
    {
        // Signed by the fixture signer, so it verifies against the configured public key; each
        // call replaces the route, changing what the next check sees.
        const SignedEnvelope envelope = signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, releases}});
        server.setRoute(feedPath, {200, envelope.encode()});
    }

    // Runs one operation to its end.
    static void run(UpdateManager &manager, const std::function<void()> &start)
    {
        bool ended = false;
        // Connected before start runs, so a finished signal emitted during start is still seen; an
        // ASSERT failure here returns only from run, not from the test.
        QObject::connect(&manager, &UpdateManager::finished, &manager, [&] { ended = true; });
        start();
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return ended; }));
    }

    static std::optional<double> lastCheck()
    {
        // Seconds since the epoch, compared by tests with currentMSecsSinceEpoch divided by 1000;
        // nullopt when the key is absent.
        return Preferences().real(QString::fromLatin1(UpdateManager::lastCheckKey));
    }

    // A manager that holds a compatible release whose installer is served with content.
    std::unique_ptr<UpdateManager> managerOffering(const QByteArray &content, const QString &sha256)
    {
        serveFeed({release(u"2.0.0"_s, sha256)});
        server.setRoute(u"/files/2.0.0.deb"_s, {200, content});
        auto manager = makeManager();
        // A hand-started check; EXPECT rather than ASSERT so the caller still receives the
        // manager.
        run(*manager, [&] { manager->check(false); });
        EXPECT_TRUE(manager->compatible().has_value());
        return manager;
    }

    static QStringList downloads()
    {
        // Hidden files are listed too, so a leftover dot-file also counts as a download.
        return QDir(Paths::downloadsDir()).entryList(QDir::Files | QDir::Hidden);
    }

    // The configured /service base plus /v1/updates, the same rule the feedURL test checks.
    const QString feedPath = u"/service/v1/updates"_s;
    TestTlsServer server;
    TestSigner signer;
    std::unique_ptr<TrustingNetwork> network;
    std::optional<UpdateConfiguration> configuration;
    QStringList revealed;
    bool revealFails = false;
};

} // namespace

TEST_F(UpdateManagerTest, PublishesTheGreatestNewerRelease)
{
    // The releases are unordered and include one equal to the running version; the manager must
    // pick 5.0.0, the greatest.
    serveFeed({release(u"2.9.0"_s), release(u"5.0.0"_s), release(u"3.1.0"_s), release(u"1.5.0"_s)});
    auto manager = makeManager();
    // One second earlier than now, so rounding between this clock reading and the stored time
    // cannot fail the comparison.
    const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 1;
    run(*manager, [&] { manager->check(true); });

    ASSERT_TRUE(manager->compatible().has_value());
    EXPECT_EQ(manager->compatible()->version, u"5.0.0"_s);
    EXPECT_EQ(manager->status(), L10n::tr(u"可更新至 %@"_s, u"5.0.0"_s));
    EXPECT_FALSE(manager->busy());
    ASSERT_TRUE(lastCheck().has_value());
    EXPECT_GE(*lastCheck(), before);
}

TEST_F(UpdateManagerTest, EmptyFeedClearsTheCompatibleRelease)
{
    serveFeed({release(u"2.0.0"_s)});
    auto manager = makeManager();
    run(*manager, [&] { manager->check(false); });
    ASSERT_TRUE(manager->compatible().has_value());

    // An empty release list is a successful check, so it clears the earlier release, unlike a
    // failed check, which keeps it.
    serveFeed({});
    run(*manager, [&] { manager->check(false); });
    EXPECT_FALSE(manager->compatible().has_value());
    EXPECT_EQ(manager->status(), L10n::tr(u"当前已是最新版本。"_s));
}

TEST_F(UpdateManagerTest, FailuresAreShownOnlyWhenHandStarted)
{
    const SignedEnvelope good = signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, QJsonArray{release(u"2.0.0"_s)}}});
    const TestSigner stranger;
    QByteArray oversized = good.encode();
    // Pads the body past maxFeedBytes while leaving the rest of the envelope intact, so only its
    // size can cause the rejection.
    oversized.insert(1, QByteArray(int(UpdateManager::maxFeedBytes), ' '));
    // HTTP and framing failures are expected to map to unavailable, while a wrong signer or a
    // malformed release version such as "2.0" maps to invalidFeed.
    const struct { const char *name; TestTlsServer::Route route; UpdateError::Kind kind; } cases[] = {
        {"status 404", {404, good.encode()}, UpdateError::Kind::unavailable},
        {"status 201", {201, good.encode()}, UpdateError::Kind::unavailable},
        {"not an envelope", {200, "{\"payload\": 1}"}, UpdateError::Kind::unavailable},
        {"body over 100,000 bytes", {200, oversized}, UpdateError::Kind::unavailable},
        {"foreign signature", {200, stranger.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, QJsonArray{}}}).encode()}, UpdateError::Kind::invalidFeed},
        {"bad release", {200, signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, QJsonArray{release(u"2.0"_s)}}}).encode()}, UpdateError::Kind::invalidFeed},
    };
    for (const auto &c : cases) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " (silent)" : " (by hand)"));
            // Clearing the key first lets the last check show that a failed check never stores a
            // time.
            EXPECT_TRUE(Preferences().remove(QString::fromLatin1(UpdateManager::lastCheckKey)));
            server.setRoute(feedPath, c.route);
            auto manager = makeManager();
            run(*manager, [&] { manager->check(silent); });
            // Silent checks leave the status empty; only hand-started ones show the error.
            EXPECT_EQ(manager->status(), silent ? QString() : text(c.kind));
            EXPECT_FALSE(manager->compatible().has_value());
            EXPECT_FALSE(manager->busy());
            EXPECT_FALSE(lastCheck().has_value());
        }
    }
}

TEST_F(UpdateManagerTest, FailedCheckKeepsTheEarlierResult)
{
    serveFeed({release(u"2.0.0"_s)});
    auto manager = makeManager();
    run(*manager, [&] { manager->check(false); });
    const QString earlier = manager->status();
    const std::optional<double> stored = lastCheck();

    // A 500 response on a silent check must leave status, release and stored time exactly as the
    // earlier success set them.
    server.setRoute(feedPath, {500, "down"});
    run(*manager, [&] { manager->check(true); });
    EXPECT_EQ(manager->status(), earlier);
    EXPECT_EQ(manager->compatible()->version, u"2.0.0"_s);
    EXPECT_EQ(lastCheck(), stored);
}

TEST_F(UpdateManagerTest, WithoutUsableConfigurationNothingIsFetched)
{
    serveFeed({});
    // A running version of 0.0.0 is treated like a missing configuration: both give the same
    // message and no request.
    const struct { const char *name; std::optional<UpdateConfiguration> configuration; QString version; } cases[] = {
        {"no configuration", std::nullopt, u"1.0.0"_s},
        {"invalid running version", configuration, u"0.0.0"_s},
    };
    for (const auto &c : cases) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(c.name);
            UpdateManager manager(c.configuration, c.version, network.get());
            manager.check(silent);
            EXPECT_FALSE(manager.busy());
            EXPECT_EQ(manager.status(), silent ? QString() : L10n::tr(u"此构建尚未配置更新服务。"_s));
        }
    }
    // Checked once after all four managers ran, proving none of them reached the server.
    EXPECT_EQ(server.requestCount(feedPath), 0);
}

TEST_F(UpdateManagerTest, BuildConfigurationNeedsUrlAndWholeKey)
{
    // 32 raw bytes is the key length accepted; a 31-byte key, an empty key, an empty URL or a
    // plain http URL is refused.
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    EXPECT_TRUE(UpdateConfiguration::make(u"https://updates.example/base"_s, key));
    EXPECT_FALSE(UpdateConfiguration::make(u""_s, key));
    EXPECT_FALSE(UpdateConfiguration::make(u"http://updates.example/"_s, key));
    EXPECT_FALSE(UpdateConfiguration::make(u"https://updates.example/"_s, QString::fromLatin1(QByteArray(31, 'k').toBase64())));
    EXPECT_FALSE(UpdateConfiguration::make(u"https://updates.example/"_s, u""_s));
    // With or without a trailing slash, the base gets /v1/updates appended.
    EXPECT_EQ(UpdateConfiguration::make(u"https://u.example/base"_s, key)->feedURL(), QUrl(u"https://u.example/base/v1/updates"_s));
    EXPECT_EQ(UpdateConfiguration::make(u"https://u.example/base/"_s, key)->feedURL(), QUrl(u"https://u.example/base/v1/updates"_s));
}

TEST_F(UpdateManagerTest, OneOperationAtATime)
{
    serveFeed({release(u"2.0.0"_s)});
    // The route's last field is 300, so the first check is still busy while the calls below are
    // tried; the request count of 1 shows those calls were ignored.
    TestTlsServer::Route slow{200, signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, QJsonArray{release(u"2.0.0"_s)}}}).encode(), {}, 300};
    server.setRoute(feedPath, slow);
    auto manager = makeManager();
    run(*manager, [&] {
        manager->check(false);
        EXPECT_TRUE(manager->busy());
        manager->check(false);
        manager->checkIfDue();
        manager->downloadCompatible();
    });
    EXPECT_EQ(server.requestCount(feedPath), 1);

    const QByteArray content("package bytes");
    // The second phase serves a digest that matches the content, so the download can succeed.
    serveFeed({release(u"2.0.0"_s, hexDigest(content))});
    run(*manager, [&] { manager->check(false); });
    server.setRoute(u"/files/2.0.0.deb"_s, {200, content, {}, 300});
    run(*manager, [&] {
        manager->downloadCompatible();
        EXPECT_TRUE(manager->busy());
        EXPECT_EQ(manager->status(), L10n::tr(u"正在下载安装包…"_s));
        manager->downloadCompatible();
        manager->check(false);
    });
    EXPECT_EQ(server.requestCount(u"/files/2.0.0.deb"_s), 1);
    // Two feed requests: the one from the first phase and the check before the download; the check
    // made during the download added none.
    EXPECT_EQ(server.requestCount(feedPath), 2);
}

TEST_F(UpdateManagerTest, LaunchCheckRunsOncePerProcess)
{
    serveFeed({release(u"2.0.0"_s)});
    auto manager = makeManager();
    std::optional<bool> first;
    // The first launch check reports true because a newer release was found.
    manager->checkOnLaunch([&](bool found) { first = found; });
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_TRUE(manager->checkedOnLaunch());

    std::optional<bool> second;
    // The same manager refuses a second launch check, reporting false without fetching.
    manager->checkOnLaunch([&](bool found) { second = found; });
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return second.has_value(); }));
    EXPECT_FALSE(*second);
    EXPECT_EQ(server.requestCount(feedPath), 1);
}

TEST_F(UpdateManagerTest, DailyCheckFollowsTheStoredTime)
{
    serveFeed({});
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // No stored time or one a day and five seconds old triggers a fetch; one an hour old or an
    // hour in the future does not.
    const struct { std::optional<double> stored; bool fetches; } cases[] = {
        {std::nullopt, true}, {now - 86400 - 5, true}, {now - 3600, false}, {now + 3600, false},
    };
    int expected = 0;
    for (const auto &c : cases) {
        Preferences preferences;
        if (c.stored) {
            EXPECT_TRUE(preferences.set(QString::fromLatin1(UpdateManager::lastCheckKey), *c.stored));
        } else {
            EXPECT_TRUE(preferences.remove(QString::fromLatin1(UpdateManager::lastCheckKey)));
        }
        auto manager = makeManager();
        manager->checkIfDue();
        if (c.fetches) {
            // The server's request count accumulates across cases, so the expected count does too.
            ++expected;
            ASSERT_TRUE(TestEnvironment::waitFor([&] { return !manager->busy(); }));
        } else {
            EXPECT_FALSE(manager->busy());
        }
        EXPECT_EQ(server.requestCount(feedPath), expected);
    }
}

TEST_F(UpdateManagerTest, VerifiedPackageIsMovedMadeReadableAndRevealed)
{
    // A 22-byte pattern repeated 5000 times gives a 110,000-byte installer.
    const QByteArray content = QByteArray("!<arch>\ndebian-binary\n").repeated(5000);
    auto manager = managerOffering(content, hexDigest(content));
    run(*manager, [&] { manager->downloadCompatible(); });

    // The saved name is built from the release version, not from the URL's file name.
    const QString expected = Paths::downloadsDir() + u"/Brisvane Download-2.0.0.deb"_s;
    EXPECT_EQ(manager->status(), L10n::tr(u"安装包已下载并在文件管理器中显示，请用软件包安装器打开它完成更新。"_s));
    EXPECT_EQ(revealed, QStringList{expected});
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    // The package installer reads it as its own user; nothing makes it a program.
    EXPECT_EQ(file.permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
              | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
    // A finished download does not clear the offered release.
    EXPECT_TRUE(manager->compatible().has_value());
    // No temporary installer file may be left behind once the move is done.
    EXPECT_TRUE(QDir(Paths::tempDir()).entryList({u"kestro-installer-*"_s}, QDir::Files).isEmpty());
}

TEST_F(UpdateManagerTest, PackageServedWithUpperCaseSuffixIsSavedUnderTheReadableName)
{
    const QByteArray content("package");
    // The URL names the file with an upper-case .DEB suffix; the saved file still gets the
    // version-based name ending in .deb.
    serveFeed({UpdateRelease{u"2.0.0"_s, server.url(u"/files/kestro_2.0.0_AMD64.DEB"_s), hexDigest(content),
                             u"Notes"_s, server.url(u"/notes"_s)}.toJson()});
    server.setRoute(u"/files/kestro_2.0.0_AMD64.DEB"_s, {200, content});
    auto manager = makeManager();
    run(*manager, [&] { manager->check(false); });
    ASSERT_TRUE(manager->compatible().has_value());
    run(*manager, [&] { manager->downloadCompatible(); });

    EXPECT_EQ(revealed, QStringList{Paths::downloadsDir() + u"/Brisvane Download-2.0.0.deb"_s});
}

TEST_F(UpdateManagerTest, NameCollisionGetsASuffixAndLeavesTheOldFile)
{
    const QByteArray content("new installer");
    const QString taken = Paths::downloadsDir() + u"/Brisvane Download-2.0.0.deb"_s;
    TestEnvironment::writeFile(taken, "old installer");
    auto manager = managerOffering(content, hexDigest(content));
    run(*manager, [&] { manager->downloadCompatible(); });

    ASSERT_EQ(revealed.size(), 1);
    // On a collision the name gains a hyphen and eight upper-case hex characters before the
    // suffix, and the old file is kept, leaving two files.
    static const QRegularExpression pattern(u"/Brisvane Download-2\\.0\\.0-[0-9A-F]{8}\\.deb\\z"_s);
    EXPECT_TRUE(pattern.match(revealed.first()).hasMatch()) << revealed.first().toStdString();
    QFile old(taken);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old installer"));
    EXPECT_EQ(downloads().size(), 2);
}

TEST_F(UpdateManagerTest, RejectedInstallersAreNeverMovedOrRevealed)
{
    const QByteArray content("installer");
    // Empty content is rejected even when its digest matches, and so is any status other than 200,
    // even a 2xx such as 203.
    const struct { const char *name; TestTlsServer::Route route; QString sha256; UpdateError::Kind kind; } cases[] = {
        {"zero bytes", {200, {}}, hexDigest({}), UpdateError::Kind::invalidDownload},
        {"digest mismatch", {200, content + "x"}, hexDigest(content), UpdateError::Kind::invalidDownload},
        {"status 404", {404, content}, hexDigest(content), UpdateError::Kind::invalidDownload},
        {"status 203", {203, content}, hexDigest(content), UpdateError::Kind::invalidDownload},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = managerOffering(content, c.sha256);
        // Replaces the good installer route set by managerOffering, so only the download sees the
        // bad case.
        server.setRoute(u"/files/2.0.0.deb"_s, c.route);
        run(*manager, [&] { manager->downloadCompatible(); });
        EXPECT_EQ(manager->status(), text(c.kind));
        EXPECT_TRUE(revealed.isEmpty());
        EXPECT_TRUE(downloads().isEmpty());
        EXPECT_TRUE(QDir(Paths::tempDir()).entryList({u"kestro-installer-*"_s}, QDir::Files).isEmpty());
        EXPECT_FALSE(manager->busy());
    }
}

TEST_F(UpdateManagerTest, FailedRevealIsReported)
{
    const QByteArray content("installer");
    revealFails = true;
    auto manager = managerOffering(content, hexDigest(content));
    run(*manager, [&] { manager->downloadCompatible(); });
    // A reveal failure is reported as an invalid download rather than with the revealer's own
    // message.
    EXPECT_EQ(manager->status(), text(UpdateError::Kind::invalidDownload));
}
