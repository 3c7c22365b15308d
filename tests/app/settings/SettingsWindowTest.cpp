/*
 * Tests for the settings window that drive its six tabs through the accessors each tab exposes,
 * and check that every control writes straight into the fixture's shared settings object. SetUp
 * fixes the language and player path before each test and builds an UpdateManager that the window
 * reads. makeWindow joins the fixture's settings and manager with that UpdateManager into a
 * window. The agent tests build AgentSettingsTab on its own from a bundle path, and
 * makeAgentBundle lays down the files that installation reads. Some checks wait for events to be
 * processed, because retranslation and refresh happen after the change that caused them.
 */
#include "WindowFixture.h"

#include "app/settings/AdvancedSettingsTab.h"
#include "app/settings/AgentSettingsTab.h"
#include "app/common/ElidedLabel.h"
#include "app/settings/GeneralSettingsTab.h"
#include "app/settings/PostprocessingTab.h"
#include "app/settings/SettingsStepper.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/SubtitleSettingsTab.h"
#include "app/settings/UpdatesSettingsTab.h"
#include "agents/AgentInstaller.h"
#include "platform/Paths.h"
#include "shared/L10n.h"
#include "updates/UpdateManager.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

class SettingsWindowTest : public WindowFixture
{
protected:
    // The base SetUp must run first, because it creates the settings and manager used in the next
    // lines. English is set so that the clipboard text in the agent test matches setupInstructions
    // for "en". The nullopt first argument gives an UpdateManager whose hand-started check reports
    // that no update service is configured, which UpdatesTabFollowsTheManager expects.
    void SetUp() override
    {
        WindowFixture::SetUp();
        settings->setLanguage(u"en"_s);
        // A cleared path means each window starts by showing the system default player, with the
        // reset button hidden.
        settings->setPreferredPlayerPath(QString());
        updates = std::make_unique<UpdateManager>(std::nullopt, u"1.0.0"_s);
    }

    // With the default empty bundle the agent tab's install button is disabled, as the
    // empty-bundle case in AgentInstallNeedsAnInstalledBundle shows.
    std::unique_ptr<SettingsWindow> makeWindow(const QString &bundle = QString())
    {
        return std::make_unique<SettingsWindow>(*settings, *manager, *updates, bundle, Paths::home());
    }

    // A bundle with what the agent installer needs, at path.
    static void makeAgentBundle(const QString &path)
    {
        TestEnvironment::writeFile(path + u"/Contents/Resources/AgentSkills/kestro/SKILL.md"_s, "# skill\n");
        const QString program = TestEnvironment::writeFile(path + u"/Contents/Helpers/KestroMCP"_s, "#!/bin/sh\n");
        // The helper gets owner read, write and execute bits, because the tab offers its path as
        // the program to run (see programField in the background-install test).
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The windows from makeWindow are local to each test body, so they are destroyed before this
    // fixture member that they reference.
    std::unique_ptr<UpdateManager> updates;
};

} // namespace

// Equal minimum and maximum sizes pin the window at 560×470. Tab texts and the matching tool
// buttons must both equal the translated label at the same index, and each button needs an icon.
TEST_F(SettingsWindowTest, SixTabsInOrderAtAFixedSize)
{
    auto window = makeWindow();
    EXPECT_EQ(window->minimumSize(), QSize(560, 470));
    EXPECT_EQ(window->maximumSize(), QSize(560, 470));
    const QStringList labels{u"通用"_s, u"智能体"_s, u"更新"_s, u"后处理"_s, u"字幕"_s, u"高级"_s};
    ASSERT_EQ(window->tabs()->count(), labels.size());
    for (int i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(window->tabs()->tabText(i), L10n::tr(labels[i]));
        QToolButton *button = window->tabButtons().value(i);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), L10n::tr(labels[i]));
        EXPECT_FALSE(button->icon().isNull()) << i;
    }
    // The buttons switch the tabs, and show which one is current.
    window->tabButtons()[4]->click();
    EXPECT_EQ(window->tabs()->currentWidget(), window->subtitleTab());
    window->tabs()->setCurrentIndex(1);
    EXPECT_TRUE(window->tabButtons()[1]->isChecked());
    EXPECT_FALSE(window->tabButtons()[4]->isChecked());
}

// Each case pairs a stepper with its upper bound and a lambda that reads the stored setting.
// Twenty clicks each way go past both ranges (1..6 and 1..16), so the stepper has to clamp and
// disable the button at each end.
TEST_F(SettingsWindowTest, SteppersStopAtTheirBounds)
{
    auto window = makeWindow();
    GeneralSettingsTab *general = window->generalTab();
    const struct
    {
        SettingsStepper *stepper;
        int maximum;
        std::function<int()> stored;
    } cases[] = {
        {general->concurrentStepper(), 6, [this] { return settings->maxConcurrent(); }},
        {general->fragmentsStepper(), 16, [this] { return settings->concurrentFragments(); }},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 20; ++i)
            c.stepper->downButton()->click();
        EXPECT_EQ(c.stored(), 1);
        EXPECT_FALSE(c.stepper->downButton()->isEnabled());
        for (int i = 0; i < 20; ++i)
            c.stepper->upButton()->click();
        EXPECT_EQ(c.stored(), c.maximum);
        EXPECT_EQ(c.stepper->value(), c.maximum);
        EXPECT_FALSE(c.stepper->upButton()->isEnabled());
        // The label ends with the current value, so the concurrent stepper's text ends in "6" at
        // its top.
        EXPECT_TRUE(c.stepper->label()->text().endsWith(QString::number(c.maximum)));
    }
}

// Player paths map to shown names in this order. An empty path shows the translated default text.
// The named entry shows its Name key. The nameless mpv.desktop falls back to its base name "mpv".
// The missing gone.desktop shows "gone". play.sh shows "play" without its suffix. The reset button
// is visible only while a path is set.
TEST_F(SettingsWindowTest, PlayerRowNamesThePlayer)
{
    const QString apps = TestEnvironment::makeDirectory(u"applications"_s);
    // Only the plain Name key under [Desktop Entry] may be shown. The earlier [Desktop Action]
    // group's Name and the localized Name[de] must be skipped, and the spaces around '=' must be
    // trimmed.
    const QString named = TestEnvironment::writeFile(apps + u"/org.example.Viewer.desktop"_s,
        "[Desktop Action new]\nName=New Window\n\n[Desktop Entry]\nType=Application\nName[de]=Betrachter\nName = Example Viewer\nExec=viewer %f\n");
    const QString nameless = TestEnvironment::writeFile(apps + u"/mpv.desktop"_s, "[Desktop Entry]\nExec=mpv %U\n");
    const QString script = TestEnvironment::writeFile(apps + u"/play.sh"_s, "#!/bin/sh\n");
    const struct
    {
        QString path;
        QString shown;
    } cases[] = {
        {QString(), L10n::tr(u"系统默认播放器"_s)},
        {named, u"Example Viewer"_s},
        {nameless, u"mpv"_s},
        {apps + u"/gone.desktop"_s, u"gone"_s},
        {script, u"play"_s},
    };
    auto window = makeWindow();
    GeneralSettingsTab *general = window->generalTab();
    for (const auto &c : cases) {
        settings->setPreferredPlayerPath(c.path);
        // refresh rereads the path set just above; the label does not change by itself in this
        // loop.
        general->refresh();
        EXPECT_EQ(general->playerLabel()->text(), c.shown) << c.path.toStdString();
        EXPECT_EQ(general->resetPlayerButton()->isVisibleTo(general), !c.path.isEmpty());
    }
    // After the last case the path is play.sh, so reset has something to clear.
    general->resetPlayerButton()->click();
    EXPECT_EQ(settings->preferredPlayerPath(), QString());
    EXPECT_FALSE(general->resetPlayerButton()->isVisibleTo(general));
}

// choosePlayer and chooseFolder each leave their dialog in openDialog(). Emitting fileSelected
// drives the tab's handler without running the dialog.
TEST_F(SettingsWindowTest, PlayerChooserTakesOnlyDesktopEntriesAndPrograms)
{
    const QString apps = TestEnvironment::makeDirectory(u"choices"_s);
    const QString entry = TestEnvironment::writeFile(apps + u"/viewer.desktop"_s, "[Desktop Entry]\nName=Viewer\n");
    const QString text = TestEnvironment::writeFile(apps + u"/notes.txt"_s, "text\n");
    auto window = makeWindow();
    GeneralSettingsTab *general = window->generalTab();

    general->choosePlayer();
    ASSERT_TRUE(general->openDialog());
    EXPECT_EQ(general->openDialog()->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(general->openDialog()->directory().absolutePath(), u"/usr/share/applications"_s);
    // A .txt file is neither a desktop entry nor an executable, so the stored path stays empty.
    Q_EMIT general->openDialog()->fileSelected(text);
    EXPECT_EQ(settings->preferredPlayerPath(), QString());
    Q_EMIT general->openDialog()->fileSelected(entry);
    EXPECT_EQ(settings->preferredPlayerPath(), entry);
    EXPECT_EQ(general->playerLabel()->text(), u"Viewer"_s);

    const QString folder = TestEnvironment::makeDirectory(u"elsewhere"_s);
    // The same openDialog accessor now returns the folder dialog, which is set to directories
    // only.
    general->chooseFolder();
    ASSERT_TRUE(general->openDialog());
    EXPECT_EQ(general->openDialog()->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(general->openDialog()->testOption(QFileDialog::ShowDirsOnly));
    Q_EMIT general->openDialog()->fileSelected(folder);
    EXPECT_EQ(settings->downloadDir(), folder);
    EXPECT_EQ(general->folderLabel()->toolTip(), folder);
}

// Each check comes straight after its change with no event processing, so every control must store
// its value synchronously.
TEST_F(SettingsWindowTest, ControlsWriteTheirPreferenceAtOnce)
{
    auto window = makeWindow();
    GeneralSettingsTab *general = window->generalTab();
    PostprocessingTab *post = window->postprocessingTab();
    AdvancedSettingsTab *advanced = window->advancedTab();

    // The checkbox is set to the opposite of the current value, so the test holds whatever the
    // default is.
    general->clipboardBox()->setChecked(!settings->watchClipboard());
    EXPECT_EQ(settings->watchClipboard(), general->clipboardBox()->isChecked());
    general->notificationsBox()->setChecked(true);
    EXPECT_TRUE(settings->showNotifications());
    const int hd = general->qualityBox()->findData(720);
    ASSERT_GE(hd, 0);
    // QComboBox emits activated only for user choices, so the test emits it itself. The stored
    // value comes from the item data (720, "mp4", "flac"), not from the shown text.
    Q_EMIT general->qualityBox()->activated(hd);
    EXPECT_EQ(settings->defaultQuality(), 720);

    Q_EMIT post->postprocessingBox()->activated(post->postprocessingBox()->findData(u"mp4"_s));
    EXPECT_EQ(settings->postprocessing(), u"mp4"_s);
    const int flac = post->audioFormatBox()->findData(u"flac"_s);
    EXPECT_EQ(post->audioFormatBox()->itemText(flac), u"FLAC"_s);
    Q_EMIT post->audioFormatBox()->activated(flac);
    EXPECT_EQ(settings->audioFormat(), u"flac"_s);
    post->metadataBox()->setChecked(false);
    EXPECT_FALSE(settings->embedMetadata());

    advanced->sessionBox()->setChecked(!settings->reuseBrowserSession());
    EXPECT_EQ(settings->reuseBrowserSession(), advanced->sessionBox()->isChecked());
}

// Subtitles start enabled so the field accepts typing. After clear, the typed text is stored as it
// is.
TEST_F(SettingsWindowTest, SubtitleLanguagesFieldFollowsTheToggleAndKeepsItsText)
{
    settings->setDownloadSubtitles(true);
    auto window = makeWindow();
    SubtitleSettingsTab *tab = window->subtitleTab();
    QLineEdit *field = tab->languagesField();
    field->clear();
    QTest::keyClicks(field, u"en,ja"_s);
    EXPECT_EQ(settings->subtitleLangs(), u"en,ja"_s);

    // Turning subtitles off disables the field but must not clear it or the stored languages.
    tab->subtitlesBox()->setChecked(false);
    EXPECT_FALSE(settings->downloadSubtitles());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), u"en,ja"_s);
    // The window refreshes after every change; the text must survive that too.
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), u"en,ja"_s);
    EXPECT_EQ(settings->subtitleLangs(), u"en,ja"_s);
    tab->subtitlesBox()->setChecked(true);
    EXPECT_TRUE(field->isEnabled());
}

// Install is enabled only for bundles under /opt or ~/.local/opt. A build directory under the test
// root, "/optical" (which begins with "/opt" but is not inside it) and an empty bundle all stay
// disabled. Copying instructions works in every case.
TEST_F(SettingsWindowTest, AgentInstallNeedsAnInstalledBundle)
{
    const struct
    {
        QString bundle;
        bool enabled;
    } cases[] = {
        {u"/opt/brisvane-download"_s, true},
        {Paths::home() + u"/.local/opt/brisvane-download"_s, true},
        {TestEnvironment::root() + u"/build/brisvane-download"_s, false},
        {u"/optical/brisvane-download"_s, false},
        {QString(), false},
    };
    for (const auto &c : cases) {
        // The tab is built without a window around it, so it depends only on the bundle path and
        // home directory.
        AgentSettingsTab tab(c.bundle, Paths::home());
        EXPECT_EQ(tab.installButton()->isEnabled(), c.enabled) << c.bundle.toStdString();
        EXPECT_TRUE(tab.copyButton()->isEnabled());
    }
}

// Install runs off the UI thread. The button is disabled at once and enabled again when
// installFinished arrives, within 20 seconds.
TEST_F(SettingsWindowTest, AgentTabInstallsInTheBackgroundAndCopiesInstructions)
{
    const QString bundle = Paths::home() + u"/.local/opt/brisvane-download"_s;
    makeAgentBundle(bundle);
    AgentSettingsTab tab(bundle, Paths::home());
    EXPECT_EQ(tab.programField()->text(), bundle + u"/Contents/Helpers/KestroMCP"_s);

    QSignalSpy finished(&tab, &AgentSettingsTab::installFinished);
    tab.installButton()->click();
    EXPECT_FALSE(tab.installButton()->isEnabled());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(tab.installButton()->isEnabled());
    // result() holds one line per agent; this home must report the Codex one as connected and get
    // its config file.
    EXPECT_TRUE(tab.result().split(u'\n').contains(u"Codex: connected"_s)) << tab.result().toStdString();
    EXPECT_TRUE(QFile::exists(Paths::home() + u"/.codex/config.toml"_s));
    EXPECT_EQ(tab.resultLabel()->text(), tab.result());

    tab.copyButton()->click();
    // The copied text must equal the installer's instructions for this bundle in English, the
    // language SetUp chose.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), AgentInstaller::setupInstructions(bundle, u"en"_s));
    EXPECT_EQ(tab.result(), L10n::tr(u"已复制接入说明，请粘贴给要使用 Brisvane Download 的 Agent。"_s));
}

// Every sampled text is first overwritten with "stale", so each later equality proves that
// retranslation rewrote that widget.
TEST_F(SettingsWindowTest, ChoosingALanguageRetranslatesEveryTab)
{
    auto window = makeWindow();
    GeneralSettingsTab *general = window->generalTab();
    // Texts left from before the change; retranslating must replace every one of them.
    const QString stale = u"stale"_s;
    window->setWindowTitle(stale);
    for (int i = 0; i < window->tabs()->count(); ++i) {
        window->tabs()->setTabText(i, stale);
        window->tabButtons()[i]->setText(stale);
    }
    general->playerLabel()->setText(stale);
    general->qualityBox()->setItemText(0, stale);
    general->concurrentStepper()->label()->setText(stale);
    window->agentTab()->installButton()->setText(stale);
    window->updatesTab()->checkButton()->setText(stale);
    window->postprocessingTab()->postprocessingBox()->setItemText(0, stale);
    window->subtitleTab()->subtitlesBox()->setText(stale);
    window->advancedTab()->extensionButton()->setText(stale);

    const int chinese = general->languageBox()->findData(u"zh-Hans"_s);
    ASSERT_GE(chinese, 0);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand as a user choice
    // would.
    general->languageBox()->setCurrentIndex(chinese);
    Q_EMIT general->languageBox()->activated(chinese);
    EXPECT_EQ(settings->language(), u"zh-Hans"_s);
    // The language is stored at once, but retranslation happens later, so the test waits for the
    // title to change before checking the rest.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return window->windowTitle() != stale; }));
    EXPECT_EQ(window->windowTitle(), L10n::tr(u"设置"_s));
    EXPECT_EQ(window->tabs()->tabText(0), L10n::tr(u"通用"_s));
    EXPECT_EQ(window->tabs()->tabText(5), L10n::tr(u"高级"_s));
    EXPECT_EQ(window->tabButtons()[5]->text(), L10n::tr(u"高级"_s));
    EXPECT_EQ(general->playerLabel()->text(), L10n::tr(u"系统默认播放器"_s));
    EXPECT_EQ(general->qualityBox()->itemText(0), L10n::tr(u"最佳画质"_s));
    // The stepper label is a %ld template filled with the stored maximum, for example 3 if
    // maxConcurrent is 3.
    EXPECT_EQ(general->concurrentStepper()->label()->text(), L10n::tr(u"同时下载数：%ld"_s, settings->maxConcurrent()));
    EXPECT_EQ(window->agentTab()->installButton()->text(), L10n::tr(u"接入常见 Agent"_s));
    EXPECT_EQ(window->updatesTab()->checkButton()->text(), L10n::tr(u"检查更新"_s));
    EXPECT_EQ(window->postprocessingTab()->postprocessingBox()->itemText(0), L10n::tr(u"不处理"_s));
    EXPECT_EQ(window->subtitleTab()->subtitlesBox()->text(), L10n::tr(u"下载字幕（含自动生成）"_s));
    EXPECT_EQ(window->advancedTab()->extensionButton()->text(), L10n::tr(u"安装浏览器扩展…"_s));
    // Rebuilding the language box's items must keep zh-Hans selected.
    EXPECT_EQ(general->languageBox()->currentData().toString(), u"zh-Hans"_s);
}

// Status and download stay hidden until a check runs. With no service, the click shows the message
// synchronously and leaves the check button usable.
TEST_F(SettingsWindowTest, UpdatesTabFollowsTheManager)
{
    auto window = makeWindow();
    UpdatesSettingsTab *tab = window->updatesTab();
    EXPECT_FALSE(tab->statusLabel()->isVisibleTo(tab));
    EXPECT_FALSE(tab->downloadButton()->isVisibleTo(tab));
    // No service in this build: a hand-started check says so.
    tab->checkButton()->click();
    EXPECT_EQ(tab->statusLabel()->text(), L10n::tr(u"此构建尚未配置更新服务。"_s));
    EXPECT_TRUE(tab->statusLabel()->isVisibleTo(tab));
    EXPECT_TRUE(tab->checkButton()->isEnabled());
}

TEST_F(SettingsWindowTest, AdvancedTabShowsTheEngineAndAsksForTheExtensionSetup)
{
    auto window = makeWindow();
    AdvancedSettingsTab *tab = window->advancedTab();
    // The fixture's manager reports an engine error here, and the label must show that text
    // unchanged.
    ASSERT_TRUE(manager->engineError());
    EXPECT_EQ(tab->engineLabel()->text(), *manager->engineError());
    // The extension button does not act itself; it emits the window's extensionSetupRequested
    // exactly once.
    QSignalSpy asked(window.get(), &SettingsWindow::extensionSetupRequested);
    tab->extensionButton()->click();
    EXPECT_EQ(asked.count(), 1);
}
