// What only a real desktop shows: focus given by a window manager, keys typed by a person and
// sizes the window manager allows. These run in tests/app/desktop_session.sh and are skipped
// everywhere else.
#include "WindowFixture.h"

#include "app/history/HistoryWindow.h"
#include "app/KestroApp.h"
#include "app/MainWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

using namespace Qt::StringLiterals;

namespace {

class DesktopSession : public WindowFixture
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTRO_TEST_DISPLAY"))
            GTEST_SKIP() << "runs in the desktop session of tests/app/desktop_session.sh";
        WindowFixture::SetUp();
        shell = std::make_unique<KestroApp>(*manager, *settings, *history);
    }
    void TearDown() override
    {
        if (!shell)
            return;
        shell.reset();
        WindowFixture::TearDown();
    }

    // Keys as the X server gets them from a keyboard, into the window that has the focus.
    static bool type(const char *keys)
    {
        const bool sent = QProcess::execute(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, QString::fromLatin1(keys)}) == 0;
        QTest::qWait(100);
        return sent;
    }

    std::unique_ptr<KestroApp> shell;
};

} // namespace

TEST_F(DesktopSession, TypedKeysReachTheCommandsInEveryWindow)
{
    shell->showMainWindow(false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->mainWindow()));

    // F10 opens the menu bar; Escape closes it again.
    ASSERT_TRUE(type("F10"));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return shell->mainWindow().menuBar()->activeAction() != nullptr; }));
    ASSERT_TRUE(type("Escape"));
    ASSERT_TRUE(type("Escape"));

    // Ctrl+Q while something downloads asks first; Escape keeps it all running.
    addItem(u"https://media.example/running"_s, DownloadStatus::downloading);
    QSignalSpy quitting(shell.get(), &KestroApp::quitting);
    ASSERT_TRUE(type("ctrl+q"));
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return shell->quitQuestion() && shell->quitQuestion()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell->quitQuestion()));
    ASSERT_TRUE(type("Escape"));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !shell->quitQuestion(); }));
    EXPECT_EQ(quitting.size(), 0);

    // The application's keys work while the History window has the focus.
    shell->openHistory();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell->historyWindow()));
    QGuiApplication::clipboard()->setText(u"https://media.example/pasted"_s);
    const qsizetype before = manager->items().size();
    ASSERT_TRUE(type("ctrl+shift+v"));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return manager->items().size() == before + 1; }));
    ASSERT_TRUE(type("ctrl+shift+p"));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return manager->isPaused(); }));
}

TEST_F(DesktopSession, TheSmallestWindowKeepsItsSearchField)
{
    for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
        settings->setLanguage(language);
        shell->showMainWindow(false);
        MainWindow &window = shell->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSize());
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return window.width() == window.minimumWidth(); }))
            << "the window manager gave " << window.width();
        auto *search = window.findChild<QLineEdit *>(u"searchField"_s);
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return search->isVisible(); })) << language.toStdString();
        EXPECT_LE(search->mapTo(&window, QPoint(search->width(), 0)).x(), window.width()) << language.toStdString();
    }
}
