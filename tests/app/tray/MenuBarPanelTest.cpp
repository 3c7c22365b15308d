/*
 * Tests for the tray's MenuBarPanel, each built over the fixture's download manager or the shell's
 * own panel. They check which items become rows, the percentage summary, live row updates,
 * splitting a clipboard paste into links, and opening a closed main window. Rows are expected in
 * the manager's activeItems order, and the helper finds the panel's tool buttons by object name.
 */
#include "ShellFixture.h"
#include "WindowFixture.h"

#include "app/MainWindow.h"
#include "app/tray/MenuBarItemRow.h"
#include "app/tray/MenuBarPanel.h"
#include "shared/L10n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Looks up a tool button by objectName among all descendants of the panel.
QToolButton *button(const QWidget *panel, const char *name)
{
    return panel->findChild<QToolButton *>(QString::fromLatin1(name));
}

} // namespace

// Finished and failed items are never rows. Unknown progress everywhere gives the translated
// downloading text. 0.999 shows as 99%, so the percentage is not rounded up. Only downloading
// items are averaged: 0.5 gives 50%, while the paused and pending items are still listed. Ten
// active items show 8 rows at 40%.
TEST_F(WindowFixture, TrayPanelSummarisesTheActiveDownloads)
{
    struct Entry
    {
        DownloadStatus status;
        bool known;
        double progress;
    };
    const struct
    {
        const char *name;
        QList<Entry> entries; // in the order they are added; the queue shows the last first
        qsizetype rows;
        QString summary;
    } cases[] = {
        {"nothing", {}, 0, QString()},
        {"only finished and failed", {{DownloadStatus::finished, true, 1}, {DownloadStatus::failed, true, 0.3}}, 0, QString()},
        {"progress unknown everywhere", {{DownloadStatus::downloading, false, 0}, {DownloadStatus::pending, false, 0}},
         2, L10n::tr(u"下载中"_s)},
        {"almost done", {{DownloadStatus::downloading, true, 0.999}}, 1, u"99%"_s},
        // The queue's own figure: paused and waiting items are listed but not averaged.
        {"mean of the running ones", {{DownloadStatus::finished, true, 1}, {DownloadStatus::downloading, true, 0.5},
                                      {DownloadStatus::paused, true, 0.25}, {DownloadStatus::pending, false, 0}},
         3, u"50%"_s},
        {"ten active", QList<Entry>(10, {DownloadStatus::downloading, true, 0.4}), 8, u"40%"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty manager, so items from earlier cases do not change the
        // counts or the mean.
        manager->clearFinished();
        for (DownloadItem *item : manager->items())
            manager->remove(item);
        int number = 0;
        for (const Entry &entry : c.entries) {
            // Numbered URLs keep each entry a separate item.
            DownloadItem *item = addItem(u"https://media.example/clip"_s + QString::number(number++), entry.status);
            item->setProgressKnown(entry.known);
            item->setProgress(entry.progress);
        }
        // The panel is built after the items exist, so its constructor alone must produce the rows
        // and the summary.
        MenuBarPanel panel(*manager);
        EXPECT_EQ(panel.width(), MenuBarPanel::panelWidth);
        EXPECT_EQ(panel.summaryText(), c.summary);
        EXPECT_EQ(panel.showsEmptyState(), c.rows == 0);
        const QList<MenuBarItemRow *> rows = panel.rows();
        ASSERT_EQ(rows.size(), c.rows);
        const QList<DownloadItem *> active = manager->activeItems();
        // Row i shows active[i], so rows keep activeItems' order and the limit keeps the first
        // entries.
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i]->item(), active[i]);
    }
}

// While shown, the panel follows its items: a progress change updates the same row object, and
// finishing removes it.
TEST_F(WindowFixture, TrayRowsFollowTheirItemsWhileThePanelShows)
{
    DownloadItem *item = addItem(u"https://media.example/long"_s, DownloadStatus::downloading, u"Concert in the Park"_s);
    MenuBarPanel panel(*manager);
    panel.show();
    ASSERT_EQ(panel.rows().size(), 1);
    MenuBarItemRow *row = panel.rows().first();
    // Unknown progress while downloading moves without a value.
    EXPECT_EQ(row->progressBar()->maximum(), 0);
    EXPECT_EQ(row->title(), u"Concert in the Park"_s);

    item->setProgressKnown(true);
    item->setProgress(0.62);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return panel.summaryText() == u"62%"_s; }));
    EXPECT_EQ(panel.rows().first(), row);
    // 0.62 becomes 620, so the bar's range is 0 to 1000 once progress is known.
    EXPECT_EQ(row->progressBar()->value(), 620);
    EXPECT_EQ(row->status(), item->statusLine());

    item->setStatus(DownloadStatus::finished);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return panel.showsEmptyState(); }));
    EXPECT_TRUE(panel.rows().isEmpty());
}

TEST_F(WindowFixture, TrayPasteSplitsTheClipboardAtLineBreaks)
{
    MenuBarPanel panel(*manager);
    // The clipboard has not been set yet in this test, so the click must add nothing.
    button(&panel, "panelPasteButton")->click();
    EXPECT_TRUE(manager->items().isEmpty());
    QGuiApplication::clipboard()->setText(u"https://a.example/1\n\nnot a link\nhttps://b.example/2"_s);
    button(&panel, "panelPasteButton")->click();
    // The blank line and "not a link" are dropped. The items list the later link first, the
    // newest-first order of the queue.
    ASSERT_EQ(manager->items().size(), 2);
    EXPECT_EQ(manager->items().at(0)->url(), u"https://b.example/2"_s);
    EXPECT_EQ(manager->items().at(1)->url(), u"https://a.example/1"_s);
}

// The shell returns the same panel on each call. The open button must show the closed main window,
// hide the panel and count exactly one activation.
TEST_F(ShellFixture, TrayPanelOpensAClosedMainWindow)
{
    shell->showMainWindow(false);
    shell->mainWindow().close();
    ASSERT_FALSE(shell->mainWindow().isVisible());
    MenuBarPanel *panel = shell->menuBarPanel();
    ASSERT_EQ(shell->menuBarPanel(), panel);
    const int activations = shell->activations();
    panel->show();
    button(panel, "panelOpenButton")->click();
    EXPECT_TRUE(shell->mainWindow().isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(shell->activations(), activations + 1);
    // Offscreen there is no tray, and no icon is made.
    EXPECT_EQ(shell->trayIcon(), nullptr);
}
