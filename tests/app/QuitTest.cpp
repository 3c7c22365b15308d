/*
 * Checks when quitting asks first. The shell's quit can start in four ways: the menu action,
 * Ctrl+Q, the tray panel's quitRequested signal, and the tray menu's last action. It emits
 * quitting at once when no item is downloading or processing. Otherwise it opens a question box
 * that names the running count; Cancel there leaves the queue and the shell as they are. With no
 * tray, closing the window asks the same way, and a TrayIcon keeps polling its injected tray check
 * until a tray shows up. QuitFixture builds a KestroApp over the manager, settings and history
 * that WindowFixture opens, and destroys it before the base teardown.
 */
#include "WindowFixture.h"

#include "app/KestroApp.h"
#include "app/MainWindow.h"
#include "app/tray/TrayIcon.h"
#include "shared/L10n.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

class QuitFixture : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Built after the base SetUp, because the shell is constructed from the manager, settings
        // and history that it creates.
        shell = std::make_unique<KestroApp>(*manager, *settings, *history);
    }
    void TearDown() override
    {
        // The shell goes first, so it is gone before the base closes top-level widgets and stops
        // the queue it was built over.
        shell.reset();
        WindowFixture::TearDown();
    }

    std::unique_ptr<KestroApp> shell;
};

} // namespace

// Every way a person quits asks first while something downloads or is processed, and only
// then; Cancel keeps everything running, Quit ends the program.
TEST_F(QuitFixture, QuitAsksWhileDownloadsRun)
{
    EXPECT_EQ(shell->quitAction()->text(), L10n::tr(u"退出 Brisvane Download"_s));
    EXPECT_TRUE(shell->quitAction()->shortcuts().contains(QKeySequence(u"Ctrl+Q"_s)));
    shell->showMainWindow(false);
    // Qt only fires window-wide shortcuts in the active window, so the Ctrl+Q way needs the window
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->mainWindow()));

    // Each way runs twice per queue case: first to answer Cancel, then to answer Quit.
    const struct
    {
        const char *name;
        std::function<void()> start;
    } ways[] = {
        {"menu", [&] { shell->quitAction()->trigger(); }},
        {"Ctrl+Q", [&] { QTest::keyClick(&shell->mainWindow(), Qt::Key_Q, Qt::ControlModifier); }},
        {"tray panel", [&] { Q_EMIT shell->tray().quitRequested(); }},
        {"tray menu", [&] { shell->tray().contextMenu()->actions().last()->trigger(); }},
    };
    // running counts only downloading and processing items. "downloading and processing" holds 3
    // items but expects 2, because the paused one does not count.
    const struct
    {
        const char *name;
        QList<DownloadStatus> statuses;
        int running; // 0: quits without a question
    } queues[] = {
        {"empty", {}, 0},
        {"nothing running", {DownloadStatus::paused, DownloadStatus::finished, DownloadStatus::failed, DownloadStatus::pending}, 0},
        {"one downloading", {DownloadStatus::downloading}, 1},
        {"downloading and processing", {DownloadStatus::downloading, DownloadStatus::processing, DownloadStatus::paused}, 2},
    };
    for (const auto &queue : queues) {
        // Each queue case starts from an empty queue, so counts from the previous case do not
        // carry over.
        for (DownloadItem *item : manager->items())
            manager->remove(item);
        int number = 0;
        for (const DownloadStatus status : queue.statuses)
            addItem(u"https://media.example/clip"_s + QString::number(number++), status);
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(queue.name) + ", " + way.name);
            // A new spy for each way, so every count below starts at zero.
            QSignalSpy quitting(shell.get(), &KestroApp::quitting);
            way.start();
            if (queue.running == 0) {
                EXPECT_EQ(quitting.size(), 1);
                EXPECT_EQ(shell->quitQuestion(), nullptr);
                continue;
            }
            QPointer<QMessageBox> question = shell->quitQuestion();
            ASSERT_TRUE(question);
            EXPECT_TRUE(question->isVisible());
            // The box must name the running count, for example "2" for the
            // downloading-and-processing case.
            EXPECT_TRUE(question->informativeText().contains(QString::number(queue.running)));
            EXPECT_EQ(quitting.size(), 0);
            // The buttons are found by object name, not by translated text.
            question->findChild<QPushButton *>(u"cancelButton"_s)->click();
            EXPECT_EQ(shell->quitQuestion(), nullptr);
            EXPECT_EQ(quitting.size(), 0);
            // Cancel removes no items and emits nothing.
            EXPECT_EQ(manager->items().size(), queue.statuses.size());
            // The question box took activation, so the window is made active again before the next
            // way, such as Ctrl+Q, needs it.
            shell->mainWindow().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->mainWindow()));

            way.start();
            question = shell->quitQuestion();
            ASSERT_TRUE(question);
            question->findChild<QPushButton *>(u"quitButton"_s)->click();
            // The shell stays alive after quitting is emitted, so the loop goes on to the next way
            // and queue.
            EXPECT_EQ(quitting.size(), 1);
            shell->mainWindow().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->mainWindow()));
        }
    }
}

// Without a tray the window is the program: closing it asks like Quit while downloads run.
TEST_F(QuitFixture, ClosingTheWindowWithoutATrayAsksWhileDownloadsRun)
{
    ASSERT_EQ(shell->trayIcon(), nullptr);
    shell->showMainWindow(false);
    addItem(u"https://media.example/clip"_s, DownloadStatus::downloading);
    QSignalSpy quitting(shell.get(), &KestroApp::quitting);
    // close() returns false when the close is refused, and the window stays visible behind the
    // question.
    EXPECT_FALSE(shell->mainWindow().close());
    EXPECT_TRUE(shell->mainWindow().isVisible());
    ASSERT_TRUE(shell->quitQuestion());
    shell->quitQuestion()->findChild<QPushButton *>(u"cancelButton"_s)->click();
    EXPECT_EQ(quitting.size(), 0);

    // Pausing the only item leaves nothing running, so the window closes without a question.
    manager->items().first()->setStatus(DownloadStatus::paused);
    EXPECT_TRUE(shell->mainWindow().close());
    EXPECT_EQ(shell->quitQuestion(), nullptr);
}

// A tray that comes after the start is found by looking again, and gets the icon then.
TEST_F(QuitFixture, TrayAppearingLateIsFound)
{
    TrayIcon tray(*manager);
    // A retry interval of 1 makes the polling fast enough for the waits below.
    tray.setRetryInterval(1);
    bool available = false;
    int checks = 0;
    tray.setTrayCheck([&] {
        ++checks;
        return available;
    });
    QSignalSpy appeared(&tray, &TrayIcon::trayAppeared);
    // With no tray available, showIcon fails and the icon starts polling the check.
    EXPECT_FALSE(tray.showIcon());
    EXPECT_TRUE(tray.isWatchingForTray());
    // Three or more checks show that it keeps polling without emitting trayAppeared.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return checks >= 3; }));
    EXPECT_EQ(appeared.size(), 0);
    EXPECT_EQ(tray.icon(), nullptr);
    available = true;
    // The first check that returns true emits trayAppeared once, stops the polling and creates an
    // icon that uses the tray's own context menu.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return appeared.size() == 1; }));
    EXPECT_FALSE(tray.isWatchingForTray());
    ASSERT_NE(tray.icon(), nullptr);
    EXPECT_EQ(tray.icon()->contextMenu(), tray.contextMenu());
}
