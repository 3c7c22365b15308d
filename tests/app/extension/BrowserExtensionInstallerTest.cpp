/*
 * Tests for the browser extension installer, run against fake desktop entries that FakeBrowsers
 * writes. They check which installed browsers are found, which application folders are searched,
 * when the app's bundle counts as installed, and how prepare copies and reveals the extension
 * folder and then opens each browser's extensions page. Effects records what the copy and reveal
 * callbacks receive, and ArgumentRecorder programs record the arguments they are launched with.
 * prepare answers only later, through its callback, with the names of the browsers that failed to
 * open.
 */
#include "FakeBrowsers.h"

#include "app/extension/BrowserExtensionInstaller.h"
#include "app/extension/BrowserExtensionSetupError.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What an installer did to the desktop.
struct Effects
{
    // Texts passed to the clipboard callback, in call order.
    QStringList copied;
    // Paths passed to the revealer, in call order.
    QStringList revealed;
};

// Both lambdas capture effects by reference, so effects must outlive the installer.
std::unique_ptr<BrowserExtensionInstaller> installerFor(const QString &bundle, Effects &effects)
{
    auto installer = std::make_unique<BrowserExtensionInstaller>(
        [&effects](const QString &text) { effects.copied.append(text); }, bundle);
    installer->setRevealer([&effects](const QString &path) { effects.revealed.append(path); });
    return installer;
}

// Filled by prepare's callback; the test keeps it in a shared_ptr whose copy lives inside the
// callback.
struct PrepareResult
{
    bool done = false;
    QStringList failed;
};

} // namespace

TEST(BrowserExtensionInstaller, BrowsersAreFoundByTheirFirstUsableDesktopEntry)
{
    FakeBrowsers browsers;
    const QString gone = TestEnvironment::root() + u"/gone/browser"_s;
    const ArgumentRecorder program(u"browser"_s);
    // An Exec line that runs the recorder program, quoted, followed by the %U field code.
    const QByteArray exec = "Exec=\"" + program.program.toUtf8() + "\" %U\n";

    // Firefox: the second of its names, and a program found on PATH.
    const QString firefox = browsers.add(browsers.system, u"firefox-esr.desktop"_s, "Exec=sh -c true %u\n");
    // Chrome: the user's hidden entry deletes the system's.
    browsers.add(browsers.home, u"google-chrome.desktop"_s, exec + "Hidden=true\n");
    browsers.add(browsers.system, u"google-chrome.desktop"_s, exec);
    // ego(lite): its program has been removed.
    browsers.add(browsers.system, u"ego-lite.desktop"_s, "Exec=" + gone.toUtf8() + " %U\n");
    // Edge: the user's entry comes before the system's.
    const QString edge = browsers.add(browsers.home, u"microsoft-edge.desktop"_s, exec);
    browsers.add(browsers.system, u"microsoft-edge.desktop"_s, exec);
    // Brave: TryExec names a program that is not there.
    browsers.add(browsers.system, u"brave-browser.desktop"_s, "TryExec=" + gone.toUtf8() + "\n" + exec);
    // Chromium: the first name's program is gone, the second name is usable.
    browsers.add(browsers.home, u"chromium.desktop"_s, "Exec=" + gone.toUtf8() + "\n");
    const QString chromium = browsers.add(browsers.system, u"chromium-browser.desktop"_s, exec);

    // Found, in this order: Firefox, Edge and Chromium. Chrome is hidden by the user's entry,
    // while the programs of ego(lite) and of Brave's TryExec do not exist.
    const QList<InstalledBrowser> expected{
        {SupportedBrowser::firefox, firefox},
        {SupportedBrowser::edge, edge},
        {SupportedBrowser::chromium, chromium},
    };
    EXPECT_EQ(BrowserExtensionInstaller::installedBrowsers(), expected);
    // With no folders to search, no browser is found.
    EXPECT_EQ(BrowserExtensionInstaller::installedBrowsers({}), QList<InstalledBrowser>());

    // Entries that stand for nothing are not browsers.
    for (const QByteArray &lines : {QByteArray(), QByteArray("Exec=\n"), QByteArray("Exec=\"unterminated %U\n"),
                                    QByteArray(QByteArray("[Desktop Action new]\n") + exec)}) {
        // Each case writes to its own folder, named from a hash of its lines, so no case sees
        // another's entry.
        const QString folder = TestEnvironment::makeDirectory(u"applications-"_s + QString::number(qHash(lines)));
        TestEnvironment::writeFile(folder + u"/google-chrome.desktop"_s, "[Desktop Entry]\nName=Chrome\n" + lines);
        EXPECT_TRUE(BrowserExtensionInstaller::installedBrowsers({folder}).isEmpty()) << lines.toStdString();
    }
}

TEST(BrowserExtensionInstaller, ApplicationFoldersFollowTheDataDirectories)
{
    FakeBrowsers browsers;
    const QString home = Paths::dataHome() + u"/applications"_s;
    const struct
    {
        std::optional<QByteArray> dataDirs;
        QStringList folders;
    } cases[] = {
        {std::nullopt, {home, u"/usr/local/share/applications"_s, u"/usr/share/applications"_s}},
        {QByteArray(), {home, u"/usr/local/share/applications"_s, u"/usr/share/applications"_s}},
        // Relative entries are ignored, repeats kept once, trailing slashes do not matter.
        {"/a:relative/share::/b/:/a/", {home, u"/a/applications"_s, u"/b/applications"_s}},
    };
    // XDG_DATA_DIRS is set or unset before each call; unset and empty both give /usr/local/share
    // and /usr/share after the user's folder.
    for (const auto &c : cases) {
        if (c.dataDirs)
            qputenv("XDG_DATA_DIRS", *c.dataDirs);
        else
            qunsetenv("XDG_DATA_DIRS");
        EXPECT_EQ(BrowserExtensionInstaller::applicationDirectories(), c.folders) << c.dataDirs.value_or("unset").toStdString();
    }
}

TEST(BrowserExtensionInstaller, OnlyAnInstalledBundleWithItsExtensionCanBePrepared)
{
    FakeBrowsers browsers;
    const ArgumentRecorder chrome(u"chrome-unprepared"_s);
    const QString entry = browsers.add(browsers.system, u"google-chrome.desktop"_s, chrome);
    const QList<InstalledBrowser> chosen{{SupportedBrowser::chrome, entry}};

    const struct
    {
        const char *name;
        QString bundle;
        bool installed;
        bool folder;
    } cases[] = {
        {"build folder", makeExtensionBundle(TestEnvironment::root() + u"/build/brisvane-download"_s), false, true},
        {"installed without manifest",
         makeExtensionBundle(Paths::home() + u"/.local/opt/no-manifest"_s, false), true, false},
        {"opt look-alike", makeExtensionBundle(Paths::home() + u"/.local/optional/brisvane"_s), false, true},
        {"no bundle", QString(), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Effects effects;
        auto installer = installerFor(c.bundle, effects);
        // Here only the bundle under ~/.local/opt counts as installed; neither the build folder
        // nor the ~/.local/optional look-alike does.
        EXPECT_EQ(installer->appIsInstalled(), c.installed);
        EXPECT_EQ(installer->extensionFolder().has_value(), c.folder);
        // openExtensionFolder succeeds in exactly the cases that have an extension folder.
        EXPECT_EQ(installer->openExtensionFolder(), c.folder);
        // Reveals from openExtensionFolder are cleared, so the checks below see only what prepare
        // did.
        effects.revealed.clear();
        bool called = false;
        // Every case here lacks either an installed bundle or its extension folder, so prepare
        // throws before doing anything.
        EXPECT_THROW(installer->prepare(chosen, [&](const QStringList &) { called = true; }),
                     BrowserExtensionSetupError);
        // Running events shows that the callback does not arrive later either.
        QCoreApplication::processEvents();
        EXPECT_FALSE(called);
        EXPECT_TRUE(effects.copied.isEmpty());
        EXPECT_TRUE(effects.revealed.isEmpty());
        EXPECT_FALSE(chrome.called());
    }
    // The error's default description, as users see it.
    EXPECT_EQ(BrowserExtensionSetupError().description(),
              u"无法打开扩展文件夹或浏览器，请确认 Brisvane Download 已安装到 /opt 或 ~/.local/opt。"_s);
}

TEST(BrowserExtensionInstaller, PrepareCopiesRevealsAndOpensEachPageInTurn)
{
    FakeBrowsers browsers;
    const QString bundle = makeExtensionBundle(Paths::home() + u"/.local/opt/brisvane-download"_s);
    // The extension folder sits at this fixed path inside the bundle.
    const QString folder = bundle + u"/Contents/Resources/BrowserExtension"_s;
    const ArgumentRecorder firefox(u"firefox"_s);
    const ArgumentRecorder edge(u"edge"_s);
    const ArgumentRecorder chrome(u"chrome"_s);
    const InstalledBrowser firefoxEntry{SupportedBrowser::firefox, browsers.add(browsers.system, u"firefox.desktop"_s, firefox)};
    const InstalledBrowser edgeEntry{SupportedBrowser::edge, browsers.add(browsers.system, u"microsoft-edge.desktop"_s, edge)};
    const InstalledBrowser chromeEntry{SupportedBrowser::chrome, browsers.add(browsers.system, u"google-chrome.desktop"_s, chrome)};
    // The program went away after the browsers were detected.
    const InstalledBrowser braveEntry{SupportedBrowser::brave,
                                      browsers.add(browsers.system, u"brave-browser.desktop"_s,
                                                   "Exec=" + TestEnvironment::root().toUtf8() + "/gone/brave %U\n")};
    // An entry path that is never written.
    const InstalledBrowser missingEntry{SupportedBrowser::chromium, browsers.system + u"/chromium.desktop"_s};

    const struct
    {
        const char *name;
        QList<InstalledBrowser> browsers;
        QStringList failed;
        QList<const ArgumentRecorder *> opened;
        QStringList pages;
    } cases[] = {
        {"nothing chosen", {}, {}, {}, {}},
        {"only Firefox", {firefoxEntry}, {}, {}, {}},
        {"Brave fails, Edge opens", {braveEntry, edgeEntry}, {u"Brave"_s}, {&edge}, {u"edge://extensions"_s}},
        {"two fail, the others open", {chromeEntry, missingEntry, firefoxEntry, braveEntry, edgeEntry},
         {u"Chromium"_s, u"Brave"_s}, {&chrome, &edge}, {u"chrome://extensions"_s, u"edge://extensions"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Old records are removed, so called() reflects only the current case.
        for (const ArgumentRecorder *recorder : {&firefox, &edge, &chrome})
            QFile::remove(recorder->record);
        Effects effects;
        auto installer = installerFor(bundle, effects);
        auto result = std::make_shared<PrepareResult>();
        installer->prepare(c.browsers, [result](const QStringList &failed) {
            result->done = true;
            result->failed = failed;
        });
        // Clipboard and file manager first; the answer never inside the call.
        EXPECT_EQ(effects.copied, QStringList{folder});
        EXPECT_EQ(effects.revealed, QStringList{folder});
        EXPECT_FALSE(result->done);
        // Waits for the answer and for each expected browser to record its launch, which may come
        // after the answer.
        ASSERT_TRUE(TestEnvironment::waitFor([&] {
            return result->done && std::all_of(c.opened.cbegin(), c.opened.cend(), [](auto *r) { return r->called(); });
        }));
        // Failed names come in the order the browsers were chosen: Chromium before Brave.
        EXPECT_EQ(result->failed, c.failed);
        for (qsizetype i = 0; i < c.opened.size(); ++i)
            EXPECT_EQ(c.opened[i]->arguments(), (QStringList{u"--new-window"_s, c.pages[i]}));
        // Firefox is never launched, even when chosen.
        EXPECT_FALSE(firefox.called());
    }
}

TEST(BrowserExtensionInstaller, NoAnswerOnceTheInstallerIsGone)
{
    FakeBrowsers browsers;
    const QString bundle = makeExtensionBundle(Paths::home() + u"/.local/opt/brisvane-gone"_s);
    const ArgumentRecorder edge(u"edge-late"_s);
    const InstalledBrowser entry{SupportedBrowser::edge, browsers.add(browsers.system, u"microsoft-edge.desktop"_s, edge)};
    Effects effects;
    auto installer = installerFor(bundle, effects);
    bool called = false;
    installer->prepare({entry}, [&](const QStringList &) { called = true; });
    // Destroying the installer straight after prepare must drop both the answer and the pending
    // launch.
    installer.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_FALSE(edge.called());
}
