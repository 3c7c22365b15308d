/*
 * Checks the About window and the menu entries around it. The about action's title follows whether
 * the update feed offers a compatible release. Showing the window checks the feed at most once a
 * day. A hand-started check disables its button while it runs. The settings window exists at most
 * once and forwards the extension request. The fixture serves signed release feeds from a local
 * TLS server to an UpdateManager that reports version 1.5.0, so a served 2.0.0 counts as an
 * update.
 */
#include "ShellFixture.h"

#include "TestTlsServer.h"
#include "UpdateTestSupport.h"
#include "app/about/AboutWindow.h"
#include "app/settings/SettingsWindow.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"
#include "updates/UpdateManager.h"

#include "app/common/BusyIndicator.h"

#include <QAction>
#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// The shell with an update service on 127.0.0.1 that the About window and its menu entry follow.
class AboutWindowTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        settings->setLanguage(u"en"_s);
        ASSERT_TRUE(service.start());
        network = std::make_unique<TrustingNetwork>(service.certificate());
        // Feeds are verified with the signer's public key, and 1.5.0 is the version that releases
        // are compared against.
        updates = std::make_unique<UpdateManager>(UpdateConfiguration{QUrl(service.url(u"/service"_s)), signer.publicKey()},
                                                  u"1.5.0"_s, network.get());
        shell->setUpdateManager(updates.get());
        Preferences preferences;
        // With no last-check time stored, the first showing of the About window finds a check due.
        EXPECT_TRUE(preferences.remove(QString::fromLatin1(UpdateManager::lastCheckKey)));
    }

    void TearDown() override
    {
        // The shell was given updates.get(), so the shell is destroyed before the update manager
        // it points to.
        ShellFixture::TearDown();
        updates.reset();
    }

    // Serves a signed feed with one release per version. Each release has a 64-character hash and
    // a notes link; an empty list gives a feed with no releases.
    void serve(const QStringList &versions)
    {
        QJsonArray releases;
        for (const QString &version : versions)
            releases.append(UpdateRelease{version, service.url(u"/files/"_s + version + u".deb"_s), QString(64, u'a'),
                                          u"Faster downloads"_s, service.url(u"/notes"_s)}
                                .toJson());
        service.setRoute(feedPath, {200, signer.envelope(QJsonObject{{u"v"_s, 1}, {u"releases"_s, releases}}).encode()});
    }

    void checkNow()
    {
        QSignalSpy finished(updates.get(), &UpdateManager::finished);
        updates->check(false);
        // Waits up to 20 s for the check to report finished.
        ASSERT_TRUE(finished.wait(20000));
    }

    const QString feedPath = u"/service/v1/updates"_s;
    TestTlsServer service;
    TestSigner signer;
    std::unique_ptr<TrustingNetwork> network;
    std::unique_ptr<UpdateManager> updates;
};

} // namespace

TEST_F(AboutWindowTest, MenuTitleFollowsTheCompatibleRelease)
{
    EXPECT_EQ(shell->aboutAction()->text(), L10n::tr(u"关于 Brisvane Download"_s));
    serve({u"2.0.0"_s});
    checkNow();
    // The served 2.0.0 is newer than 1.5.0, so the title gains the update suffix.
    EXPECT_EQ(shell->aboutAction()->text(), L10n::tr(u"关于 Brisvane Download（有更新）"_s));
    serve({});
    checkNow();
    // An empty feed clears the compatible release, and the title goes back.
    EXPECT_FALSE(updates->compatible());
    EXPECT_EQ(shell->aboutAction()->text(), L10n::tr(u"关于 Brisvane Download"_s));
}

TEST_F(AboutWindowTest, ShowingTheWindowChecksAtMostOnceADay)
{
    serve({u"2.0.0"_s});
    shell->aboutAction()->trigger();
    QPointer<AboutWindow> about = shell->aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    // Showing the window starts exactly one feed request, because no last check was stored.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return service.requestCount(feedPath) == 1 && !updates->busy(); }));

    // The update and its download, with the release's version.
    EXPECT_TRUE(about->updateLabel()->isVisibleTo(about));
    EXPECT_EQ(about->updateLabel()->text(), L10n::tr(u"Brisvane Download %@ 更新可用"_s, u"2.0.0"_s));
    EXPECT_TRUE(about->downloadButton()->isVisibleTo(about));
    EXPECT_EQ(about->downloadButton()->text(), L10n::tr(u"下载并显示 %@ 安装包"_s, u"2.0.0"_s));
    EXPECT_EQ(about->versionLabel()->text(), u"1.5.0"_s);

    // Opening again, and reopening after closing, within the day fetches nothing more.
    shell->openAbout();
    // Opening again reuses the same window.
    EXPECT_EQ(shell->aboutWindow(), about);
    about->close();
    // The QPointer becomes null once the closed window has been deleted.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return about.isNull(); }));
    shell->openAbout();
    ASSERT_TRUE(shell->aboutWindow());
    EXPECT_NE(shell->aboutWindow(), nullptr);
    // Lets any queued check start before busy and the request count are read. The count stays 1,
    // because a check already ran today.
    QCoreApplication::processEvents();
    EXPECT_FALSE(updates->busy());
    EXPECT_EQ(service.requestCount(feedPath), 1);
}

TEST_F(AboutWindowTest, HandStartedCheckDisablesTheButtonWhileItRuns)
{
    serve({});
    // The last check is stored as the current time in seconds, so opening the window starts no
    // automatic check and the single request later comes from the button.
    EXPECT_TRUE(Preferences().set(QString::fromLatin1(UpdateManager::lastCheckKey),
                                  double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    shell->openAbout();
    AboutWindow *about = shell->aboutWindow();
    ASSERT_TRUE(about);
    // No check has found a release yet, so there is nothing to download.
    EXPECT_FALSE(about->downloadButton()->isVisibleTo(about));
    about->checkButton()->click();
    EXPECT_FALSE(about->checkButton()->isEnabled());
    EXPECT_TRUE(about->busyIndicator()->isVisibleTo(about));
    // The second click lands on a disabled button, which is why only one request reaches the feed.
    about->checkButton()->click();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !updates->busy(); }));
    EXPECT_TRUE(about->checkButton()->isEnabled());
    // The empty feed leads to the up-to-date message.
    EXPECT_EQ(about->statusLabel()->text(), L10n::tr(u"当前已是最新版本。"_s));
    EXPECT_EQ(service.requestCount(feedPath), 1);
}

TEST_F(AboutWindowTest, SettingsWindowIsOpenedOnceAndForwardsTheExtensionRequest)
{
    const QList<QKeySequence> platform = QKeySequence::keyBindings(QKeySequence::Preferences);
    // The settings shortcut is the platform's Preferences binding, or Ctrl+Comma where the
    // platform has none.
    EXPECT_EQ(shell->settingsAction()->shortcuts(),
              platform.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Comma)} : platform);
    shell->settingsAction()->trigger();
    QPointer<SettingsWindow> first = shell->settingsWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    shell->openSettings();
    // Opening again returns the window that already exists.
    EXPECT_EQ(shell->settingsWindow(), first);

    QSignalSpy asked(shell.get(), &KestroApp::extensionSetupRequested);
    // The settings window's request comes out of the shell as its own signal.
    Q_EMIT first->extensionSetupRequested();
    EXPECT_EQ(asked.count(), 1);

    first->close();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return first.isNull(); }));
    shell->openSettings();
    // After the old window is deleted, opening settings creates and shows a new one.
    EXPECT_TRUE(shell->settingsWindow() && shell->settingsWindow()->isVisible());
}
