/*
 * Tests for download cards: the static DownloadCard functions that choose buttons, menu entries,
 * symbols, tints and the summary line from an item's status, the delegate that lays cards out and
 * answers tooltips, the list view's key mapping and selection, and the main window's context menus
 * and dialogs. Items come from the fixture's addItem and change status in place, so one item can
 * walk through many states. Tests that measure card geometry show the window and wait for the
 * list's model to have a row first, since layout needs the view's real rectangle.
 */
#include "WindowFixture.h"

#include "app/common/ActionMenu.h"
#include "app/downloads/DownloadCard.h"
#include "app/downloads/DownloadCardDelegate.h"
#include "app/downloads/DownloadFilterModel.h"
#include "app/downloads/DownloadListView.h"
#include "app/downloads/FailureDetailsDialog.h"
#include "app/MainWindow.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QAbstractButton>
#include <QMessageBox>
#include <QHelpEvent>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QSignalSpy>
#include <QToolTip>

using namespace Qt::StringLiterals;
using DownloadCard::Action;

namespace {

// Reduces buttons to their actions, so expected lists compare by action alone and ignore text and
// help.
QList<Action> actionsOf(const QList<DownloadCard::Button> &buttons)
{
    QList<Action> actions;
    for (const DownloadCard::Button &button : buttons)
        actions.append(button.action);
    return actions;
}

// The menu as text: entries by action, "|" for a separator.
QString menuShape(const QList<DownloadCard::MenuEntry> &entries)
{
    auto name = [](Action action) {
        switch (action) {
        case Action::pause: return u"pause"_s;
        case Action::resume: return u"resume"_s;
        case Action::cancel: return u"cancel"_s;
        case Action::retry: return u"retry"_s;
        case Action::remove: return u"remove"_s;
        case Action::showDetails: return u"details"_s;
        case Action::play: return u"play"_s;
        case Action::reveal: return u"reveal"_s;
        case Action::copyLink: return u"copy"_s;
        }
        return QString();
    };
    QStringList parts;
    for (const DownloadCard::MenuEntry &entry : entries) {
        if (entry.separatorBefore)
            parts.append(u"|"_s);
        // A destructive entry gets a trailing "!", so "remove!" reads as a destructive remove
        // entry.
        parts.append(name(entry.action) + (entry.destructive ? u"!"_s : QString()));
    }
    return parts.join(u' ');
}

} // namespace

TEST_F(WindowFixture, ButtonsAndMenuFollowTheStatus)
{
    // Each case names a status, whether the item has an output file, the expected header and
    // trailing buttons, the menu shape and the status symbol; analyzing and processing expect an
    // empty symbol.
    const struct
    {
        DownloadStatus status;
        bool withFile;
        QList<Action> header;
        QList<Action> trailing;
        QString menu;
        QString symbol;
    } cases[] = {
        {DownloadStatus::pending, false, {Action::cancel}, {}, u"copy | remove!"_s, u"clock"_s},
        {DownloadStatus::analyzing, false, {Action::pause, Action::cancel}, {}, u"copy | pause | remove!"_s, QString()},
        {DownloadStatus::downloading, false, {Action::pause, Action::cancel}, {}, u"copy | pause | remove!"_s,
         u"arrow.down.circle.fill"_s},
        {DownloadStatus::processing, false, {Action::pause, Action::cancel}, {}, u"copy | pause | remove!"_s, QString()},
        {DownloadStatus::paused, false, {Action::resume, Action::cancel}, {}, u"copy | resume | remove!"_s,
         u"pause.circle.fill"_s},
        {DownloadStatus::failed, false, {Action::retry, Action::remove}, {Action::showDetails}, u"copy | retry | remove!"_s,
         u"xmark.octagon.fill"_s},
        {DownloadStatus::canceled, false, {Action::cancel}, {}, u"copy | retry | remove!"_s, u"clock"_s},
        {DownloadStatus::finished, true, {Action::remove}, {Action::play, Action::reveal},
         u"copy reveal play | remove!"_s, u"checkmark.circle.fill"_s},
        {DownloadStatus::finished, false, {Action::remove}, {}, u"copy | remove!"_s, u"checkmark.circle.fill"_s},
    };
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::pending);
    for (const auto &c : cases) {
        item->setStatus(c.status);
        // The output file is set or cleared for each case, because the two finished cases differ
        // only in it.
        item->setOutputFile(c.withFile ? std::optional(u"/tmp/out.mp4"_s) : std::nullopt);
        // The label joins the status text with the file flag, since two cases share the finished
        // status.
        const std::string name = rawString(c.status).toStdString() + (c.withFile ? " with file" : "");
        EXPECT_EQ(actionsOf(DownloadCard::headerButtons(*item)), c.header) << name;
        EXPECT_EQ(actionsOf(DownloadCard::statusButtons(*item)), c.trailing) << name;
        EXPECT_EQ(menuShape(DownloadCard::menuEntries(*item)), c.menu) << name;
        EXPECT_EQ(DownloadCard::statusSymbol(c.status), c.symbol) << name;
    }
    item->setStatus(DownloadStatus::finished);
    // The last menu entry's wording depends on the status: a finished item is only dropped from
    // the list, while a canceled one is also cleaned of its temporary files.
    EXPECT_EQ(DownloadCard::menuEntries(*item).last().text, u"从列表移除"_s);
    item->setStatus(DownloadStatus::canceled);
    EXPECT_EQ(DownloadCard::menuEntries(*item).last().text, u"移除并清理临时文件"_s);
    // A canceled card's progress is tinted (255, 69, 58) whatever base colour is passed in.
    EXPECT_EQ(DownloadCard::progressTint(DownloadStatus::canceled, Qt::blue), QColor(255, 69, 58));
}

TEST_F(WindowFixture, ProgressIsIndeterminateUntilItsSizeIsKnown)
{
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::downloading);
    // A new downloading item has no known progress, so its bar is indeterminate and animates.
    EXPECT_TRUE(DownloadCard::progressIndeterminate(*item));
    EXPECT_TRUE(DownloadCard::animates(*item));
    item->setProgressKnown(true);
    item->setProgress(0.4);
    // Once a value is known, the bar shows it and stops animating.
    EXPECT_FALSE(DownloadCard::progressIndeterminate(*item));
    EXPECT_FALSE(DownloadCard::animates(*item));
    item->setStatus(DownloadStatus::paused);
    item->setProgressKnown(false);
    EXPECT_FALSE(DownloadCard::progressIndeterminate(*item)) << "only a running download moves without a value";

    // An analysis that runs shows a spinner; one that waits for its turn shows a clock and
    // says so.
    item->setStatus(DownloadStatus::analyzing);
    EXPECT_TRUE(DownloadCard::animates(*item));
    EXPECT_EQ(DownloadCard::statusSymbol(*item), QString());
    item->setWaitingForAnalysis(true);
    EXPECT_FALSE(DownloadCard::animates(*item));
    EXPECT_EQ(DownloadCard::statusSymbol(*item), u"clock"_s);
    // A waiting analysis also has its own status line, compared as translated text.
    EXPECT_EQ(item->statusLine(), u"等待解析"_s);
}

TEST_F(WindowFixture, SummaryLineJoinsWhatIsKnown)
{
    DownloadItem *item = addItem(u"https://www.video.example/watch/1"_s, DownloadStatus::pending);
    item->setExt(QString());
    EXPECT_EQ(DownloadCard::summaryLine(*item), u"video.example - "_s) << "the format part is there even when empty";
    item->setSite(u"Example Video"_s);
    item->setExt(u"mp4"_s);
    item->setResolution(u"1920x1080"_s);
    item->setFileSize(1500000);
    item->setPlaylistTitle(u"Season One"_s);
    item->setPlaylistIndex(3);
    // With every field set, the parts join with " - ": site, extension, resolution, the size
    // (1500000 bytes as 1.5 MB, so decimal megabytes), then playlist title and index.
    EXPECT_EQ(DownloadCard::summaryLine(*item), u"Example Video - mp4 - 1920x1080 - 1.5 MB - 列表 Season One #3"_s);
    item->setAudioOnly(true);
    item->setAudioFormat(u"m4a"_s);
    item->setPlaylistIndex(std::nullopt);
    // Audio-only swaps the extension for the upper-case audio format; without a playlist index the
    // playlist part goes, even though its title is still set.
    EXPECT_EQ(DownloadCard::summaryLine(*item), u"Example Video - M4A - 1920x1080 - 1.5 MB"_s);
    // The engine's catch-all extractor names no site: the link's host does.
    for (const QString &generic : {u"Generic"_s, u"generic"_s}) {
        item->setSite(generic);
        // Both capitalisations fall back to the host.
        EXPECT_EQ(DownloadCard::siteLabel(*item), u"video.example"_s);
    }
}

// Cards of the same title and site tell their links apart in the tooltip, away from the buttons.
TEST_F(WindowFixture, CardTooltipIsItsLink)
{
    MainWindow window(*manager, *settings, *history);
    window.resize(760, 560);
    window.show();
    DownloadItem *item = addItem(u"https://video.example/watch/7"_s, DownloadStatus::failed, u"sample"_s);
    DownloadListView *list = window.listView();
    // The view fills from the model through the event loop, so the test waits for the row before
    // it reads any geometry.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return list->model()->rowCount() == 1; }));
    const QModelIndex index = list->model()->index(0, 0);
    const QRect card = list->visualRect(index);
    const DownloadCardDelegate::Layout place = DownloadCardDelegate::layout(*item, card, list->font());
    // A point 8 px in from the card's left edge and centred vertically; the loop checks that it
    // lies outside every button.
    QPoint away(card.left() + 8, card.center().y());
    for (const auto &button : place.buttons)
        ASSERT_FALSE(button.rect.contains(away));
    // The help event goes straight to the delegate, with an option that carries the same rectangle
    // and font the layout used.
    QHelpEvent help(QEvent::ToolTip, away, list->viewport()->mapToGlobal(away));
    QStyleOptionViewItem option;
    option.rect = card;
    option.font = list->font();
    // helpEvent returns true when it has handled the event by showing a tooltip.
    ASSERT_TRUE(list->itemDelegate()->helpEvent(&help, list, option, index));
    EXPECT_EQ(QToolTip::text(), item->url());
    // Hidden so the tooltip does not carry into later tests.
    QToolTip::hideText();
}

// Details win over the message; with neither, a placeholder is shown but an empty string is
// copied.
TEST_F(WindowFixture, FailureDetailsShowAndCopyTheBestText)
{
    const struct
    {
        std::optional<QString> details;
        std::optional<QString> message;
        QString shown;
        QString copied;
    } cases[] = {
        {u"log lines"_s, u"summary"_s, u"log lines"_s, u"log lines"_s},
        {std::nullopt, u"summary"_s, u"summary"_s, u"summary"_s},
        {std::nullopt, std::nullopt, u"未知错误"_s, u""_s},
    };
    MainWindow window(*manager, *settings, *history);
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::failed);
    for (const auto &c : cases) {
        item->setErrorDetails(c.details);
        item->setErrorMessage(c.message);
        window.perform(Action::showDetails, item);
        auto *dialog = window.findChild<FailureDetailsDialog *>();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->shownText(), c.shown);
        // The clipboard is primed with other text, so copying an empty string shows up as a
        // change.
        QGuiApplication::clipboard()->setText(u"previous"_s);
        QTest::mouseClick(dialog->findChild<QWidget *>(u"copyDetailsButton"_s), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        QTest::mouseClick(dialog->findChild<QWidget *>(u"closeButton"_s), Qt::LeftButton);
        // The dialog leaves the window's children only after events run, so the test waits until
        // findChild no longer finds it before the next case opens a new one.
        TestEnvironment::waitFor([&] { return !window.findChild<FailureDetailsDialog *>(); });
        ASSERT_FALSE(window.findChild<FailureDetailsDialog *>());
    }
}

TEST_F(WindowFixture, AFileThatCannotBePlayedIsReported)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::finished);
    // A path under the test root that is never created.
    item->setOutputFile(TestEnvironment::root() + u"/gone.mp4"_s);
    window.perform(Action::play, item);
    // The alert appears through the event loop, so the test polls for it by its object name.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return window.findChild<QMessageBox *>(u"playErrorAlert"_s); }));
    auto *alert = window.findChild<QMessageBox *>(u"playErrorAlert"_s);
    EXPECT_EQ(alert->windowTitle(), u"无法播放文件"_s);
    EXPECT_TRUE(alert->text().contains(u"gone.mp4"_s)) << alert->text().toStdString();
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), u"关闭"_s);
}

TEST_F(WindowFixture, CardButtonsAnswerClicksAndKeys)
{
    MainWindow window(*manager, *settings, *history);
    window.resize(760, 560);
    window.show();
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::downloading);
    item->setTitle(u"Clip"_s);
    DownloadListView *list = window.listView();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return list->model()->rowCount() == 1; }));
    const QModelIndex index = list->model()->index(0, 0);
    const DownloadCardDelegate::Layout place = DownloadCardDelegate::layout(*item, list->visualRect(index), list->font());
    // Every card has the delegate's fixed height.
    EXPECT_EQ(place.card.height(), DownloadCardDelegate::cardHeight);
    // A downloading card offers two header buttons, pause then cancel, as the status table above
    // expects.
    ASSERT_EQ(place.buttons.size(), 2);

    // The pause button: a click pauses the item.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, place.buttons.at(0).rect.center());
    EXPECT_EQ(item->status(), DownloadStatus::paused);
    // The keyboard: Space resumes the paused card, Delete cancels it (and it leaves the list).
    list->setCurrentIndex(index);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    // Resuming moves the item to pending, not straight back to downloading.
    EXPECT_EQ(item->status(), DownloadStatus::pending);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(manager->items().isEmpty());
}

TEST_F(WindowFixture, KeysMapToTheOfferedButtons)
{
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::pending);
    const struct
    {
        DownloadStatus status;
        bool withFile;
        int key;
        std::optional<Action> expected;
    } cases[] = {
        {DownloadStatus::downloading, false, Qt::Key_Space, Action::pause},
        {DownloadStatus::paused, false, Qt::Key_Space, Action::resume},
        {DownloadStatus::pending, false, Qt::Key_Space, std::nullopt},
        {DownloadStatus::pending, false, Qt::Key_Delete, Action::cancel},
        {DownloadStatus::finished, true, Qt::Key_Delete, Action::remove},
        {DownloadStatus::failed, false, Qt::Key_Backspace, Action::remove},
        {DownloadStatus::failed, false, Qt::Key_R, Action::retry},
        {DownloadStatus::downloading, false, Qt::Key_R, std::nullopt},
        {DownloadStatus::finished, true, Qt::Key_Return, Action::play},
        {DownloadStatus::finished, false, Qt::Key_Return, std::nullopt},
        {DownloadStatus::failed, false, Qt::Key_Return, Action::showDetails},
    };
    // keyAction maps a key to the action the card offers in its status, or to nullopt: Return
    // plays only with a file and shows details on a failed card, and R retries only a failed one.
    for (const auto &c : cases) {
        item->setStatus(c.status);
        item->setOutputFile(c.withFile ? std::optional(u"/tmp/out.mp4"_s) : std::nullopt);
        EXPECT_EQ(DownloadListView::keyAction(*item, c.key, Qt::NoModifier), c.expected)
            << rawString(c.status).toStdString() << " key " << c.key;
    }
}

TEST_F(WindowFixture, ContextMenuRunsItsEntries)
{
    MainWindow window(*manager, *settings, *history);
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::failed);
    std::unique_ptr<QMenu> menu(window.contextMenuFor(item));
    QStringList texts;
    for (QAction *entry : menu->actions())
        texts.append(entry->isSeparator() ? u"|"_s : entry->text());
    // A failed card's menu: copy link, retry, remove with clean-up, and remove all, each in its
    // own group.
    EXPECT_EQ(texts, (QStringList{u"复制链接"_s, u"|"_s, u"重试"_s, u"|"_s, u"移除并清理临时文件"_s, u"|"_s, u"移除全部"_s}));
    // The card's keys beside their entries; only the destructive entry in red.
    const QList<QAction *> entries = menu->actions();
    // Shortcuts appear only as hints beside the entries: copy has none, retry shows R and remove
    // shows Delete, the same keys keyAction maps.
    EXPECT_EQ(entries.at(0)->shortcut(), QKeySequence());
    EXPECT_EQ(entries.at(2)->shortcut(), QKeySequence(Qt::Key_R));
    EXPECT_EQ(entries.at(4)->shortcut(), QKeySequence(Qt::Key_Delete));
    // The menu is an ActionMenu, whose textColor tells which entries are drawn in the destructive
    // colour.
    auto *drawn = qobject_cast<ActionMenu *>(menu.get());
    ASSERT_TRUE(drawn);
    const QColor red = ActionMenu::destructiveColor(menu->palette());
    EXPECT_EQ(drawn->textColor(entries.at(4)), red);
    EXPECT_NE(drawn->textColor(entries.at(2)), red);
    EXPECT_NE(drawn->textColor(entries.at(0)), red);
    // A paused card: Space resumes; its Delete cancels, which no entry of the menu does.
    item->setStatus(DownloadStatus::paused);
    std::unique_ptr<QMenu> paused(window.contextMenuFor(item));
    QStringList keys;
    for (QAction *entry : paused->actions()) {
        if (!entry->shortcut().isEmpty())
            keys.append(entry->text() + u'=' + entry->shortcut().toString());
    }
    EXPECT_EQ(keys, QStringList{u"继续=Space"_s});
    // The status goes back to failed before the first menu's entries fire, so its retry entry
    // applies again.
    item->setStatus(DownloadStatus::failed);
    menu->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://video.example/1"_s);
    // Index 2 is retry: copy, separator, retry.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(item->status(), DownloadStatus::pending);
}

TEST_F(WindowFixture, RowsHaveAccessibleTextAndButtonsTheirHelp)
{
    MainWindow window(*manager, *settings, *history);
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::paused, u"Clip"_s);
    const QModelIndex index = window.filterModel()->index(0, 0);
    // The accessible text is the title, a comma and a space, then the status line.
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), u"Clip, "_s + item->statusLine());
    for (const DownloadCard::Button &button : DownloadCard::headerButtons(*item))
        EXPECT_FALSE(button.help.isEmpty());
    // A paused card's first header button is resume, and its help text uses the menu's wording for
    // resume.
    EXPECT_EQ(DownloadCard::headerButtons(*item).first().help, u"继续"_s);
    EXPECT_EQ(window.findChild<QAction *>(u"addAction"_s)->toolTip(), u"添加下载链接"_s);
}

// Shift/Ctrl click and Ctrl+A select several cards; keys and the menu act on each selected card
// the action applies to, and removing many is one change of the list.
TEST_F(WindowFixture, SelectedCardsAreHandledTogether)
{
    MainWindow window(*manager, *settings, *history);
    window.resize(760, 560);
    window.show();
    // Items are added finished first, and the list shows the last one added at row 0, so `all`
    // runs from paused back to finished.
    DownloadItem *finished = addItem(u"https://d.example/4"_s, DownloadStatus::finished);
    DownloadItem *running = addItem(u"https://c.example/3"_s, DownloadStatus::downloading);
    DownloadItem *failed = addItem(u"https://b.example/2"_s, DownloadStatus::failed);
    DownloadItem *paused = addItem(u"https://a.example/1"_s, DownloadStatus::paused);
    DownloadListView *list = window.listView();
    list->setFocus();
    // Ctrl+A needs the list to have focus and a current index.
    list->setCurrentIndex(window.filterModel()->index(0, 0));
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    const QList<DownloadItem *> all{paused, failed, running, finished};
    ASSERT_EQ(list->selectedItems(), all);

    std::unique_ptr<QMenu> menu(window.contextMenuFor(list->selectedItems()));
    QStringList texts;
    for (QAction *entry : menu->actions())
        texts.append(entry->isSeparator() ? u"|"_s : entry->text());
    // The joined menu lists once each action that at least one selected card offers: resume, pause
    // and retry share one group.
    EXPECT_EQ(texts, (QStringList{u"复制链接"_s, u"|"_s, u"继续"_s, u"暂停"_s, u"重试"_s, u"|"_s, u"移除并清理临时文件"_s,
                                  u"|"_s, u"移除全部"_s}));
    menu->actions().first()->trigger();
    // Links are copied one per line, in list order.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              u"https://a.example/1\nhttps://b.example/2\nhttps://c.example/3\nhttps://d.example/4"_s);

    // The current card is paused: Space resumes what is paused and leaves the rest alone.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(paused->status(), DownloadStatus::pending);
    EXPECT_EQ(failed->status(), DownloadStatus::failed);
    EXPECT_EQ(running->status(), DownloadStatus::downloading);
    // Index 4 is retry: copy, separator, resume, pause, retry.
    menu->actions().at(4)->trigger(); // retry
    EXPECT_EQ(failed->status(), DownloadStatus::pending);
    EXPECT_EQ(finished->status(), DownloadStatus::finished);

    // A right click on one selected card keeps the others selected.
    const QRect second = list->visualRect(window.filterModel()->index(1, 0));
    // The context-menu event goes straight to the viewport at the second card's centre.
    QContextMenuEvent click(QContextMenuEvent::Mouse, second.center(), list->viewport()->mapToGlobal(second.center()));
    QSignalSpy menus(list, &DownloadListView::contextMenuRequested);
    QCoreApplication::sendEvent(list->viewport(), &click);
    ASSERT_EQ(menus.size(), 1);
    // The signal carries all four selected items, not just the one clicked.
    EXPECT_EQ(menus.first().at(0).value<QList<DownloadItem *>>(), all);
    // Let the menu appear, then close every card menu so that it does not catch the key click
    // below.
    QCoreApplication::processEvents();
    for (QMenu *shown : window.findChildren<QMenu *>(u"cardMenu"_s))
        shown->close();

    // itemsChanged is counted to show that removing four cards is a single change of the list.
    QSignalSpy lists(manager.get(), &DownloadManager::itemsChanged);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(manager->items().isEmpty());
    EXPECT_EQ(lists.size(), 1);
}

// "移除全部" takes every card no job works on, from the list's own menu too.
TEST_F(WindowFixture, RemoveAllLeavesWhatIsRunning)
{
    MainWindow window(*manager, *settings, *history);
    QList<DownloadItem *> idle;
    // Two hundred idle items, paused for even i and pending for odd i, plus one downloading item
    // that must stay.
    for (int i = 0; i < 200; ++i)
        idle.append(addItem(u"https://a.example/%1"_s.arg(i), i % 2 ? DownloadStatus::pending : DownloadStatus::paused));
    DownloadItem *running = addItem(u"https://b.example/running"_s, DownloadStatus::downloading);
    // A real temporary folder for the first idle item lets the test see that remove all cleans it
    // up.
    QDir().mkpath(idle.first()->temporaryDirectory());
    const QString leftover = idle.first()->temporaryDirectory();
    // With no card selected, the list's menu holds one entry: remove all.
    std::unique_ptr<QMenu> menu(window.contextMenuFor(QList<DownloadItem *>{}));
    ASSERT_EQ(menu->actions().size(), 1);
    QSignalSpy lists(manager.get(), &DownloadManager::itemsChanged);
    menu->actions().first()->trigger();
    EXPECT_EQ(manager->items(), QList<DownloadItem *>{running});
    EXPECT_EQ(lists.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "the same clean-up as removing one";
}
