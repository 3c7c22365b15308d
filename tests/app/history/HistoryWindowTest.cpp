/*
 * Tests the history window built over the fixture's manager, settings and history store. It covers
 * search filtering, the per-row buttons from the delegate, the meta line, and the context menu's
 * copy, download-again and delete actions. It also covers the clear action with its placeholder
 * page and opening a row's file in the preferred player. entry builds a finished MP4 record with a
 * fixed time, and visibleTitles reads titles from the filter model in display order.
 */
#include "WindowFixture.h"

#include "app/common/ActionMenu.h"
#include "app/history/HistoryFilterModel.h"
#include "app/history/HistoryListModel.h"
#include "app/history/HistoryRowDelegate.h"
#include "app/history/HistoryWindow.h"
#include "shared/L10n.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

HistoryEntry entry(const QString &url, const QString &title, const QString &site, std::optional<QString> file = std::nullopt)
{
    HistoryEntry e;
    // Each entry gets its own id, even when two share a URL.
    e.id = QUuid::createUuid();
    e.url = url;
    e.title = title;
    e.site = site;
    e.ext = u"MP4"_s;
    e.filePath = std::move(file);
    // A fixed UTC time lets the meta-line test format the expected date with the same locale call.
    e.finishedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 15), QTimeZone::utc());
    return e;
}

QStringList visibleTitles(const HistoryWindow &window)
{
    QStringList titles;
    // Reads column 0's display text, which is the title, in the filter model's row order.
    for (int row = 0; row < window.filterModel()->rowCount(); ++row)
        titles.append(window.filterModel()->index(row, 0).data().toString());
    return titles;
}

} // namespace

TEST_F(WindowFixture, HistorySearchLooksAtTitleAndSiteOnly)
{
    // The URL contains "secret", yet searching for it finds nothing, which shows the URL is not
    // searched. "TUBE" and "clipsite" show that matching ignores case.
    history->add(entry(u"https://tube.example/watch/secret"_s, u"Lecture One"_s, u"Tube"_s));
    history->add(entry(u"https://clips.example/2"_s, u"Concert"_s, u"ClipSite"_s));
    HistoryWindow window(*manager, *settings, *history);
    const struct
    {
        QString search;
        QStringList titles;
    } cases[] = {
        {u""_s, {u"Concert"_s, u"Lecture One"_s}},
        {u"secret"_s, {}},
        {u"TUBE"_s, {u"Lecture One"_s}},
        {u"clipsite"_s, {u"Concert"_s}},
        {u"lecture"_s, {u"Lecture One"_s}},
    };
    for (const auto &c : cases) {
        window.setSearchText(c.search);
        EXPECT_EQ(visibleTitles(window), c.titles) << c.search.toStdString();
    }
}

TEST_F(WindowFixture, HistoryRowsOfferRevealOnlyWithAFile)
{
    history->add(entry(u"https://a.example/1"_s, u"No file"_s, u"A"_s));
    // The file path points at a file that was never written.
    history->add(entry(u"https://b.example/2"_s, u"Deleted file"_s, u"B"_s, TestEnvironment::root() + u"/deleted.mp4"_s));
    HistoryWindow window(*manager, *settings, *history);
    auto buttonsOf = [&](int row) {
        QStringList help;
        for (const auto &button : HistoryRowDelegate::buttons(window.filterModel()->index(row, 0), QRect(0, 0, 600, 62)))
            help.append(button.help);
        return help;
    };
    // Row 0 is the entry added last. It gets the reveal button because it has a stored path, even
    // though the file does not exist on disk.
    EXPECT_EQ(buttonsOf(0), (QStringList{u"复制链接"_s, u"在文件管理器中显示"_s})) << "shown even though the file is gone";
    EXPECT_EQ(buttonsOf(1), (QStringList{u"复制链接"_s}));
}

TEST_F(WindowFixture, HistoryMetaLineLeavesOutAMissingResolution)
{
    HistoryEntry e = entry(u"https://a.example/1"_s, u"Clip"_s, u"Site"_s);
    const QString date = L10n::locale().toString(e.finishedAt.toLocalTime(), QLocale::ShortFormat);
    // The meta line joins date, site, resolution and extension with " · ", and skips the
    // resolution when it is unset.
    EXPECT_EQ(HistoryListModel::metaLine(e), date + u" · Site · MP4"_s);
    e.resolution = u"1280x720"_s;
    EXPECT_EQ(HistoryListModel::metaLine(e), date + u" · Site · 1280x720 · MP4"_s);
}

TEST_F(WindowFixture, HistoryActionsCopyDownloadAgainDeleteAndClear)
{
    HistoryWindow window(*manager, *settings, *history);
    auto *clear = window.findChild<QAction *>(u"clearHistoryAction"_s);
    auto *stack = window.findChild<QStackedWidget *>();
    // With an empty history, clear is disabled and the stack shows the placeholder page.
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(stack->currentWidget()->objectName(), u"historyPlaceholder"_s);

    history->add(entry(u"https://a.example/1"_s, u"First"_s, u"A"_s));
    history->add(entry(u"https://b.example/2"_s, u"Second"_s, u"B"_s));
    // Adding entries updates both the action and the page at once, with no refresh call.
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_EQ(stack->currentWidget(), window.listView());

    // Row 1 is "First", because the entry added last sits at row 0.
    std::unique_ptr<QMenu> menu(window.contextMenuFor(1));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts.append(a->isSeparator() ? u"|"_s : a->text());
    EXPECT_EQ(texts, (QStringList{u"复制链接"_s, u"重新下载"_s, u"|"_s, u"删除此记录"_s}));
    auto *drawn = qobject_cast<ActionMenu *>(menu.get());
    ASSERT_TRUE(drawn);
    // Only the delete action is drawn in the destructive colour.
    EXPECT_EQ(drawn->textColor(menu->actions().at(3)), ActionMenu::destructiveColor(menu->palette()));
    EXPECT_NE(drawn->textColor(menu->actions().at(1)), ActionMenu::destructiveColor(menu->palette()));

    menu->actions().at(0)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://a.example/1"_s);
    // The URL is queued first, so download-again acts on a URL already in the queue.
    manager->add({u"https://a.example/1"_s});
    menu->actions().at(1)->trigger();
    EXPECT_EQ(manager->items().size(), 2) << "the queue decides about duplicates";
    // Action 3 is delete, since the separator takes index 2. Removing "First" leaves only
    // "Second".
    menu->actions().at(3)->trigger();
    EXPECT_EQ(visibleTitles(window), QStringList{u"Second"_s});

    clear->trigger();
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(stack->currentWidget()->objectName(), u"historyPlaceholder"_s);
}

// Double-click or Return opens the row's file in the chosen player; a file that is gone is said so.
TEST_F(WindowFixture, HistoryRowOpensItsFileInThePlayer)
{
    const QString root = TestEnvironment::makeDirectory(u"history-play"_s);
    const QString played = root + u"/played.txt"_s;
    // The fake player writes its first argument to a side file and then renames it into place, so
    // the wait below never reads a half-written file.
    const QString player = TestEnvironment::writeFile(root + u"/player"_s, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.new' && mv '%1.new' '%1'\n").arg(played).toUtf8());
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settings->setPreferredPlayerPath(player);
    const QString video = TestEnvironment::writeFile(root + u"/Clip.mp4"_s, "video");
    history->add(entry(u"https://gone.example/1"_s, u"Gone"_s, u"A"_s, root + u"/gone.mp4"_s));
    history->add(entry(u"https://a.example/1"_s, u"Clip"_s, u"A"_s, video));
    HistoryWindow window(*manager, *settings, *history);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QListView *list = window.listView();

    // Row 0 is "Clip", whose file exists.
    const QModelIndex first = window.filterModel()->index(0, 0);
    QSignalSpy doubleClicks(list, &QListView::doubleClicked);
    // What a real double click delivers: a click, then the second press as a double click.
    const QPoint at = list->visualRect(first).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(doubleClicks.size(), 1);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return QFile::exists(played); }));
    QFile file(played);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), video);

    list->setFocus();
    // Row 1 is "Gone", whose file is missing. Return tries to play it and raises an alert named
    // playErrorAlert that mentions the file name.
    list->setCurrentIndex(window.filterModel()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return window.findChild<QMessageBox *>(u"playErrorAlert"_s); }));
    EXPECT_TRUE(window.findChild<QMessageBox *>(u"playErrorAlert"_s)->text().contains(u"gone.mp4"_s));
}
