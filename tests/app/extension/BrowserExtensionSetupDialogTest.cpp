/*
 * Tests the browser-extension setup sheet against fake browser installs. Each test registers
 * desktop entries through FakeBrowsers and builds a sheet whose installer writes to the
 * application clipboard and records reveal requests. It then checks widgets found by object name,
 * the selection and the status message. The cases cover which browsers are found, whether the
 * bundle is installed and has its extension folder, copying and revealing that folder, preparing
 * when a browser's program vanished, a refused preparation, and dismissing without touching
 * preferences. The fixture clears the clipboard before each test and closes every top-level widget
 * after it, so no sheet carries over.
 */
#include "FakeBrowsers.h"

#include "app/extension/BrowserExtensionSetupDialog.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString installedBundle()
{
    // The bundle goes under the home's .local/opt, one of the two places the refusal message in a
    // later test names as an install location. The "not installed" case uses a bundle under the
    // test root instead.
    return makeExtensionBundle(Paths::home() + u"/.local/opt/brisvane-download"_s);
}

QString folderOf(const QString &bundle)
{
    // Gives the folder the installer is expected to copy and reveal; for example, bundle /x gives
    // /x/Contents/Resources/BrowserExtension.
    return bundle + u"/Contents/Resources/BrowserExtension"_s;
}

// A sheet whose installer records what it reveals; the clipboard is the application's.
BrowserExtensionSetupDialog *sheetFor(const QString &bundle, QStringList *revealed = nullptr)
{
    // The installer gets the clipboard writer and the bundle path, and the sheet is built around
    // that installer.
    auto *installer = new BrowserExtensionInstaller(
        [](const QString &text) {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setText(text);
        },
        bundle);
    // The revealer captures the optional list by pointer, so with a null list reveal requests are
    // simply dropped.
    installer->setRevealer([revealed](const QString &path) {
        if (revealed)
            revealed->append(path);
    });
    return new BrowserExtensionSetupDialog(installer);
}

QPushButton *button(const QWidget *sheet, const char *name)
{
    // findChild matches on objectName, so these tests depend on the sheet naming its widgets. It
    // returns null when no such button exists, which the folder-less case relies on.
    return sheet->findChild<QPushButton *>(QString::fromLatin1(name));
}

bool shows(const QWidget *sheet, const char *name)
{
    const QWidget *widget = sheet->findChild<QWidget *>(QString::fromLatin1(name));
    // isVisibleTo(sheet) asks whether the widget would show if the sheet did, so the check works
    // while the sheet is not on screen. A widget that does not exist counts as hidden.
    return widget && widget->isVisibleTo(sheet);
}

class BrowserExtensionSetupDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void TearDown() override
    {
        // Sheets from sheetFor are never deleted by the tests, so they are closed here.
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        // Pending deleteLater requests are delivered now, so any deletion queued during the test
        // runs before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The fixture-wide browser set that most tests add entries to. chrome and firefox are
    // recorders that tests attach to desktop entries and later query with called() and
    // arguments().
    FakeBrowsers browsers;
    ArgumentRecorder chrome{u"sheet-chrome"_s};
    ArgumentRecorder firefox{u"sheet-firefox"_s};
};

} // namespace

TEST_F(BrowserExtensionSetupDialogTest, MainButtonNeedsAChoiceAnInstalledBundleAndItsFolder)
{
    const QString installed = installedBundle();
    const QString notInstalled = makeExtensionBundle(TestEnvironment::root() + u"/build/brisvane-download"_s);
    const QString noManifest = makeExtensionBundle(Paths::home() + u"/.local/opt/broken"_s, false);
    const struct
    {
        const char *name;
        QString bundle;
        bool chrome;
        bool firefox;
        QStringList checkBoxes;
        bool enabled;
        bool firefoxNote;
    } cases[] = {
        {"Chrome and Firefox", installed, true, true, {u"Google Chrome"_s}, true, true},
        {"only Firefox", installed, false, true, {}, false, true},
        {"no browser", installed, false, false, {}, false, false},
        {"not installed", notInstalled, true, false, {u"Google Chrome"_s}, false, false},
        {"no extension folder", noManifest, true, false, {u"Google Chrome"_s}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own browser set, so entries added for one row do not show in the
        // next.
        FakeBrowsers scope;
        // The table shows the prepare button enabled only when a browser with a check box is
        // found, the bundle is installed, and the extension folder exists. Firefox alone shows its
        // row and note but gets no check box.
        if (c.chrome)
            scope.add(scope.system, u"google-chrome.desktop"_s, chrome);
        if (c.firefox)
            scope.add(scope.system, u"firefox.desktop"_s, firefox);
        BrowserExtensionSetupDialog *sheet = sheetFor(c.bundle);
        EXPECT_EQ(sheet->width(), 640);
        QStringList titles;
        // Every check box that is offered starts checked.
        for (const QCheckBox *box : sheet->findChildren<QCheckBox *>()) {
            titles.append(box->text());
            EXPECT_TRUE(box->isChecked());
        }
        EXPECT_EQ(titles, c.checkBoxes);
        EXPECT_EQ(sheet->prepareButton()->isEnabled(), c.enabled);
        EXPECT_EQ(shows(sheet, "browser-firefox"), c.firefox);
        EXPECT_EQ(shows(sheet, "firefoxNote"), c.firefoxNote);
        EXPECT_EQ(shows(sheet, "noBrowsersText"), !c.chrome && !c.firefox);
        EXPECT_EQ(shows(sheet, "browserList"), c.chrome || c.firefox);
        // A bundle outside the install locations shows the not-installed notice. The notice only
        // appears in the row that uses that bundle.
        EXPECT_EQ(shows(sheet, "notInstalledNotice"), c.bundle == notInstalled);
        EXPECT_EQ(shows(sheet, "missingFolderNotice"), c.bundle == noManifest);
        // The copy-path button is absent, not merely disabled, when the extension folder is
        // missing.
        EXPECT_EQ(button(sheet, "copyPathButton") != nullptr, c.bundle != noManifest);
        // The other buttons stay usable whatever is missing.
        EXPECT_TRUE(button(sheet, "refreshButton")->isEnabled());
        EXPECT_TRUE(button(sheet, "laterButton")->isEnabled());
        sheet->close();
    }
}

TEST_F(BrowserExtensionSetupDialogTest, UncheckingDisablesAndCheckingAgainSelectsEveryChromiumBrowser)
{
    const ArgumentRecorder brave(u"sheet-brave"_s);
    browsers.add(browsers.system, u"google-chrome.desktop"_s, chrome);
    browsers.add(browsers.system, u"brave-browser.desktop"_s, brave);
    BrowserExtensionSetupDialog *sheet = sheetFor(installedBundle());
    // Both detected Chromium browsers are selected from the start, Chrome before Brave.
    EXPECT_EQ(sheet->selected(), (QList<SupportedBrowser>{SupportedBrowser::chrome, SupportedBrowser::brave}));
    for (QCheckBox *box : sheet->findChildren<QCheckBox *>())
        box->click();
    EXPECT_TRUE(sheet->selected().isEmpty());
    EXPECT_FALSE(sheet->prepareButton()->isEnabled());
    // Refresh detects the browsers again and re-checks all of them, which restores the same
    // selection and re-enables prepare.
    button(sheet, "refreshButton")->click();
    EXPECT_EQ(sheet->selected(), (QList<SupportedBrowser>{SupportedBrowser::chrome, SupportedBrowser::brave}));
    EXPECT_TRUE(sheet->prepareButton()->isEnabled());
}

TEST_F(BrowserExtensionSetupDialogTest, FolderButtonsCopyExactlyThePathAndReveal)
{
    const QString bundle = installedBundle();
    QStringList revealed;
    BrowserExtensionSetupDialog *sheet = sheetFor(bundle, &revealed);
    // The clipboard is seeded with multi-line text so the next check shows the copy replaces it
    // with exactly the folder path.
    QGuiApplication::clipboard()->setText(u"something else\nhttps://a.example/"_s);
    button(sheet, "copyPathButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), folderOf(bundle));
    EXPECT_EQ(sheet->message(), L10n::tr(u"已复制扩展文件夹路径。"_s));
    EXPECT_TRUE(shows(sheet, "messageLabel"));
    button(sheet, "revealFolderButton")->click();
    EXPECT_EQ(revealed, QStringList{folderOf(bundle)});
    // A successful reveal leaves the last message.
    EXPECT_EQ(sheet->message(), L10n::tr(u"已复制扩展文件夹路径。"_s));
}

TEST_F(BrowserExtensionSetupDialogTest, PrepareReportsWhatCouldNotBeOpened)
{
    const QString bundle = installedBundle();
    const ArgumentRecorder edge(u"sheet-edge"_s);
    browsers.add(browsers.system, u"microsoft-edge.desktop"_s, edge);
    // Brave's program disappears after detection.
    const ArgumentRecorder brave(u"sheet-brave-gone"_s);
    browsers.add(browsers.system, u"brave-browser.desktop"_s, brave);
    BrowserExtensionSetupDialog *sheet = sheetFor(bundle);
    ASSERT_EQ(sheet->selected(), (QList<SupportedBrowser>{SupportedBrowser::edge, SupportedBrowser::brave}));
    // Deleting Brave's program after the sheet detected it makes Brave's launch fail during
    // preparation.
    QFile::remove(brave.program);

    sheet->prepareButton()->click();
    // Preparation runs asynchronously. The sheet reports busy and keeps prepare disabled until it
    // finishes.
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_FALSE(sheet->prepareButton()->isEnabled());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !sheet->isBusy(); }));
    // Only the browser that failed is named. With one failure there is no list separator, which
    // the comma check confirms.
    EXPECT_EQ(sheet->message(),
              L10n::tr(u"以下浏览器未能打开：%@。请手动打开其扩展管理页；扩展文件夹已在文件管理器中选中。"_s, u"Brave"_s));
    EXPECT_TRUE(sheet->message().contains(u"Brave"_s));
    EXPECT_FALSE(sheet->message().contains(u","_s));
    // The folder path is copied even when some browsers fail to open.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), folderOf(bundle));
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return edge.called(); }));
    // Edge is launched with a new window on its own extensions page.
    EXPECT_EQ(edge.arguments(), (QStringList{u"--new-window"_s, u"edge://extensions"_s}));
    EXPECT_TRUE(sheet->prepareButton()->isEnabled());

    // Only Edge: every page opened.
    sheet->setSelected(SupportedBrowser::brave, false);
    sheet->prepareButton()->click();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !sheet->isBusy(); }));
    EXPECT_EQ(sheet->message(),
              L10n::tr(u"已打开安装页、在文件管理器中选中扩展文件夹并复制路径。请按步骤 2–4 完成安装。"_s));
}

TEST_F(BrowserExtensionSetupDialogTest, RefusedPreparationLeavesTheClipboardAndNothingOpens)
{
    browsers.add(browsers.system, u"google-chrome.desktop"_s, chrome);
    // A bundle under Downloads is outside /opt and ~/.local/opt, so preparation is refused
    // synchronously: the sheet never becomes busy.
    BrowserExtensionSetupDialog *sheet = sheetFor(makeExtensionBundle(TestEnvironment::root() + u"/Downloads/bundle"_s));
    QGuiApplication::clipboard()->setText(u"kept"_s);
    sheet->prepare();
    EXPECT_FALSE(sheet->isBusy());
    EXPECT_EQ(sheet->message(),
              L10n::tr(u"无法打开扩展文件夹或浏览器，请确认 Brisvane Download 已安装到 /opt 或 ~/.local/opt。"_s));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"kept"_s);
    // Events are processed so any queued launch would have had a chance to run before checking
    // that Chrome was not started.
    QCoreApplication::processEvents();
    EXPECT_FALSE(chrome.called());
}

TEST_F(BrowserExtensionSetupDialogTest, LaterChangesNoSetting)
{
    browsers.add(browsers.system, u"google-chrome.desktop"_s, chrome);
    Preferences preferences;
    QFile store(preferences.fileName());
    // Records the preferences file's bytes before the sheet opens, or empty bytes if the file
    // cannot be read, for comparison after dismissing.
    const QByteArray before = store.open(QIODevice::ReadOnly) ? store.readAll() : QByteArray();
    store.close();

    BrowserExtensionSetupDialog *sheet = sheetFor(installedBundle());
    sheet->open();
    button(sheet, "laterButton")->click();
    // Later rejects the dialog.
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // Queued work is let run before the store is read again, so a deferred write would also be
    // caught.
    QCoreApplication::processEvents();
    const QByteArray after = store.open(QIODevice::ReadOnly) ? store.readAll() : QByteArray();
    EXPECT_EQ(after, before);
}
