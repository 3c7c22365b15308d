/*
 * Tests MainWindow on the WindowFixture's manager, settings and history: search filtering, toolbar
 * state and the pause label, clipboard paste, splitting drops into batches and handling them,
 * coalesced list updates, rows and selection following the queue, the engine banner, the toolbar
 * at narrow widths, the default quality menu, the clipboard watch, one queued item per link, and
 * copied links not coming back. Each test builds its own window and reaches its parts through
 * filterModel, listModel, listView and children found by object name, so renaming one of those
 * objects breaks the lookups here.
 */
#include "WindowFixture.h"

#include "app/downloads/DownloadFilterModel.h"
#include "app/downloads/DownloadListModel.h"
#include "app/downloads/DownloadListView.h"
#include "app/downloads/EmptyStateView.h"
#include "agents/AgentBridge.h"
#include "app/history/HistoryWindow.h"
#include "app/MainWindow.h"
#include "app/common/AppClipboard.h"
#include "queue/ClipboardWatch.h"
#include "shared/L10n.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QJsonObject>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Reads UrlRole from the filter model's rows in displayed order, that is, what the list shows
// after the search.
QStringList visibleUrls(const MainWindow &window)
{
    QStringList urls;
    const DownloadFilterModel *filter = window.filterModel();
    for (int row = 0; row < filter->rowCount(); ++row)
        urls.append(filter->index(row, 0).data(DownloadListModel::UrlRole).toString());
    return urls;
}

// Compares the current page of the first QStackedWidget that findChild finds with the
// EmptyStateView.
bool showsEmptyState(const MainWindow &window)
{
    return window.findChild<QStackedWidget *>()->currentWidget() == window.findChild<EmptyStateView *>();
}

// Looks an action up by object name; null when none has that name.
QAction *action(const MainWindow &window, const char *name)
{
    return window.findChild<QAction *>(QString::fromLatin1(name));
}

} // namespace

TEST_F(WindowFixture, SearchFiltersByTitleOrLinkIgnoringCase)
{
    MainWindow window(*manager, *settings, *history);
    // Set through the "text" property, which QLineEdit has, so no cast is needed.
    window.findChild<QObject *>(u"searchField"_s)->setProperty("text", u"abc"_s);
    EXPECT_TRUE(showsEmptyState(window)) << "an empty queue shows the empty state whatever is searched";

    // Added oldest first; the list shows newest first, as the empty search case expects.
    addItem(u"https://video.example/watch/lowercase"_s, DownloadStatus::pending, u"Cooking Show"_s);
    addItem(u"https://clips.example/v/2"_s, DownloadStatus::pending, u"Morning News"_s);
    addItem(u"https://other.example/x"_s, DownloadStatus::pending);

    // Matching ignores case and searches the title, or the link when there is no title; the search
    // is not trimmed, so " news" matches " News" in "Morning News" while "news " matches nothing.
    const struct
    {
        QString search;
        QStringList expected;
    } cases[] = {
        {u""_s, {u"https://other.example/x"_s, u"https://clips.example/v/2"_s, u"https://video.example/watch/lowercase"_s}},
        {u"LOWERCASE"_s, {u"https://video.example/watch/lowercase"_s}},
        {u"news"_s, {u"https://clips.example/v/2"_s}},
        {u"other.example"_s, {u"https://other.example/x"_s}}, // no title: the link is the title
        {u" news"_s, {u"https://clips.example/v/2"_s}},        // not trimmed: " News" is in the title
        {u"news "_s, {}},
        {u"nothing like it"_s, {}},
    };
    for (const auto &c : cases) {
        window.findChild<QObject *>(u"searchField"_s)->setProperty("text", c.search);
        EXPECT_EQ(visibleUrls(window), c.expected) << c.search.toStdString();
        EXPECT_FALSE(showsEmptyState(window)) << "a search without matches shows an empty list";
    }
}

TEST_F(WindowFixture, ToolbarFollowsTheQueue)
{
    MainWindow window(*manager, *settings, *history);
    // With an empty queue only the commands that need no items are enabled.
    QAction *pauseAll = action(window, "pauseAllAction");
    QAction *clear = action(window, "clearFinishedAction");
    EXPECT_FALSE(pauseAll->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_TRUE(action(window, "pasteAction")->isEnabled());
    EXPECT_TRUE(action(window, "addAction")->isEnabled());
    EXPECT_TRUE(action(window, "historyAction")->isEnabled());

    // Clearing is possible only for the three concluded states: finished, failed and canceled.
    const struct
    {
        DownloadStatus status;
        bool clearable;
    } cases[] = {
        {DownloadStatus::pending, false},    {DownloadStatus::analyzing, false}, {DownloadStatus::downloading, false},
        {DownloadStatus::paused, false},     {DownloadStatus::processing, false}, {DownloadStatus::finished, true},
        {DownloadStatus::failed, true},      {DownloadStatus::canceled, true},
    };
    DownloadItem *item = addItem(u"https://video.example/1"_s, DownloadStatus::pending);
    for (const auto &c : cases) {
        item->setStatus(c.status);
        // waitFor because the enabled state is updated after the status change, not synchronously.
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return clear->isEnabled() == c.clearable; }))
            << rawString(c.status).toStdString();
        EXPECT_TRUE(pauseAll->isEnabled());
    }

    // The label flips with each trigger and is compared untranslated.
    EXPECT_EQ(pauseAll->text(), u"全部暂停"_s);
    pauseAll->trigger();
    EXPECT_TRUE(manager->isPaused());
    EXPECT_EQ(pauseAll->text(), u"全部继续"_s);
    pauseAll->trigger();
    EXPECT_FALSE(manager->isPaused());
    EXPECT_EQ(pauseAll->text(), u"全部暂停"_s);

    QSignalSpy history(&window, &MainWindow::historyRequested);
    action(window, "historyAction")->trigger();
    EXPECT_EQ(history.size(), 1);
}

TEST_F(WindowFixture, PasteSplitsTheClipboardAtLineBreaks)
{
    MainWindow window(*manager, *settings, *history);
    // An empty clipboard adds nothing.
    window.pasteFromClipboard();
    EXPECT_TRUE(manager->items().isEmpty());

    // "not a link" is dropped, the spaces around the second link trimmed and the CRLF break
    // accepted; newest first puts b before a.
    QGuiApplication::clipboard()->setText(u"https://a.example/1\nnot a link\r\n  https://b.example/2  \n"_s);
    window.pasteFromClipboard();
    ASSERT_EQ(manager->items().size(), 2);
    EXPECT_EQ(manager->items().at(0)->url(), u"https://b.example/2"_s);
    EXPECT_EQ(manager->items().at(1)->url(), u"https://a.example/1"_s);
    EXPECT_FALSE(showsEmptyState(window));
}

TEST(DropBatches, SplitAsTheyAreAdded)
{
    // URLs are set only when there are some, and text goes in as raw bytes under text/plain, so
    // text that is not UTF-8 can be tested.
    auto mime = [](const QList<QUrl> &urls, const std::optional<QByteArray> &text) {
        auto data = std::make_unique<QMimeData>();
        if (!urls.isEmpty())
            data->setUrls(urls);
        if (text)
            data->setData(u"text/plain"_s, *text);
        return data;
    };
    // Each inner list is one batch added together: a file URL and the text make two batches; text
    // equal to the URL is not counted again; each URL is its own batch; text splits only at \n, so
    // "\r" stays on the first line; text that is not UTF-8 gives nothing.
    const struct
    {
        const char *name;
        QList<QUrl> urls;
        std::optional<QByteArray> text;
        QList<QStringList> expected;
    } cases[] = {
        {"file URL and two lines of text", {QUrl(u"file:///tmp/clip.mp4"_s)}, QByteArray("https://a.example/1\nhttps://b.example/2"),
         {{u"file:///tmp/clip.mp4"_s}, {u"https://a.example/1"_s, u"https://b.example/2"_s}}},
        {"a browser link comes as URL and as the same text", {QUrl(u"https://a.example/watch?v=1"_s)},
         QByteArray("https://a.example/watch?v=1"), {{u"https://a.example/watch?v=1"_s}}},
        {"two URLs", {QUrl(u"https://a.example/1"_s), QUrl(u"https://b.example/2"_s)}, std::nullopt,
         {{u"https://a.example/1"_s}, {u"https://b.example/2"_s}}},
        {"text only", {}, QByteArray("https://a.example/1\r\nhttps://b.example/2"),
         {{u"https://a.example/1\r"_s, u"https://b.example/2"_s}}},
        {"text that is not UTF-8", {}, QByteArray("https://a.example/\xff\xfe"), {}},
        {"nothing usable", {}, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        const auto data = mime(c.urls, c.text);
        EXPECT_EQ(MainWindow::dropBatches(*data), c.expected) << c.name;
    }
}

TEST_F(WindowFixture, DropAddsLinksAndShowsTheOutlineWhileDragging)
{
    MainWindow window(*manager, *settings, *history);
    window.resize(760, 560);
    window.show();
    QMimeData data;
    data.setText(u"https://a.example/1\nhttps://b.example/2"_s);
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Entering accepts the drag and shows the outline on both the window and the empty state; the
    // drop clears the outline and queues both lines.
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window.isDropTargeted());
    EXPECT_TRUE(window.findChild<EmptyStateView *>()->isDropTargeted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_FALSE(window.isDropTargeted());
    EXPECT_EQ(manager->items().size(), 2);
}

TEST_F(WindowFixture, ItemChangesReachTheListCoalesced)
{
    MainWindow window(*manager, *settings, *history);
    DownloadItem *first = addItem(u"https://a.example/1"_s, DownloadStatus::downloading);
    DownloadItem *second = addItem(u"https://b.example/2"_s, DownloadStatus::downloading);
    // Sends what addItem left pending, so the spy starts from nothing.
    window.listModel()->flush();
    QSignalSpy changes(window.listModel(), &QAbstractItemModel::dataChanged);
    // 400 changes in one pass of the event loop: none is delivered at once, and the next delivery
    // is a single dataChanged from row 0 to row 1.
    for (int i = 1; i <= 200; ++i) {
        first->setDownloadedBytes(i * 1000);
        second->setDownloadedBytes(i * 1000);
    }
    EXPECT_EQ(changes.size(), 0) << "nothing is sent per change";
    ASSERT_TRUE(changes.wait());
    // Two neighbouring rows, one range, once.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changes.first().at(1).toModelIndex().row(), 1);
}

TEST_F(WindowFixture, ListRowsFollowTheQueueAndKeepTheSelection)
{
    MainWindow window(*manager, *settings, *history);
    // The items of the list model in row order, compared with the manager's order after each
    // change.
    auto rows = [&] {
        QList<DownloadItem *> items;
        for (int row = 0; row < window.listModel()->rowCount(); ++row)
            items.append(window.listModel()->itemAt(row));
        return items;
    };
    DownloadItem *a = addItem(u"https://a.example/1"_s, DownloadStatus::finished);
    DownloadItem *b = addItem(u"https://b.example/2"_s, DownloadStatus::failed);
    addItem(u"https://c.example/3"_s, DownloadStatus::pending);
    EXPECT_EQ(rows(), manager->items());

    // Row 2 is a, the oldest, because the list shows newest first.
    window.listView()->setCurrentIndex(window.filterModel()->index(2, 0)); // a
    manager->remove(b);
    EXPECT_EQ(rows(), manager->items());
    manager->add({u"https://d.example/4"_s, u"https://e.example/5"_s});
    EXPECT_EQ(rows(), manager->items());
    // Removing b and adding two rows above keep the selection on the same item, not the same row.
    EXPECT_EQ(window.listView()->currentItem(), a);
    // Removes a, the finished one, leaving c, d and e, hence 3.
    manager->clearFinished();
    EXPECT_EQ(rows(), manager->items());
    EXPECT_EQ(manager->items().size(), 3);
}

TEST_F(WindowFixture, EngineBannerOffersACheckAgain)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    QWidget *banner = window.findChild<QWidget *>(u"engineBanner"_s);
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisible()) << "the fixture's engine is missing";
    auto *retry = window.findChild<QWidget *>(u"engineRetryButton"_s);
    EXPECT_TRUE(retry->isVisible());
    // Nothing the pages draw covers the button, whichever page is up.
    auto onTop = [&] {
        QCoreApplication::processEvents();
        // The retry button is uncovered when the widget at its centre is the button itself.
        return window.childAt(retry->mapTo(&window, retry->rect().center())) == retry;
    };
    EXPECT_TRUE(onTop()) << "empty state";
    addItem(u"https://a.example/1"_s, DownloadStatus::failed);
    EXPECT_TRUE(onTop()) << "the list";
    manager->remove(manager->items());
    EXPECT_TRUE(onTop()) << "empty again";
}

// Down to the smallest window the search field stays in the toolbar, in both languages; labels
// give way to icons first.
TEST_F(WindowFixture, SearchFieldStaysVisibleDownToTheSmallestWindow)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    auto *search = window.findChild<QLineEdit *>(u"searchField"_s);
    auto *toolbar = window.findChild<QToolBar *>(u"mainToolbar"_s);
    // Qt's extension button appears when toolbar actions do not fit; absent or hidden means
    // everything fits.
    auto *overflow = toolbar->findChild<QWidget *>(u"qt_toolbar_ext_button"_s);
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings->setLanguage(language);
        // Widths down to 640 must keep the search field inside the toolbar in both languages.
        for (const int width : {1000, 760, 683, 640}) {
            window.resize(width, 420);
            QCoreApplication::processEvents();
            // Posted layout requests are sent now so the geometry checks see the new size.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_TRUE(search->isVisible()) << language.toStdString() << " at " << width;
            EXPECT_TRUE(!overflow || !overflow->isVisible()) << language.toStdString() << " at " << width;
            EXPECT_LE(search->geometry().right(), toolbar->width()) << language.toStdString() << " at " << width;
        }
        window.resize(1000, 420);
        QCoreApplication::processEvents();
        // Back at 1000 pixels the labels return beside the icons.
        EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << "labels where there is room";
    }
}

// The quality new links get is on show in the toolbar and can be changed there.
TEST_F(WindowFixture, ToolbarShowsAndChangesTheDefaultQuality)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    auto *button = window.findChild<QToolButton *>(u"qualityButton"_s);
    ASSERT_TRUE(button);
    // -1 is shown with the audio-only label.
    settings->setDefaultQuality(-1);
    EXPECT_EQ(button->text(), L10n::tr(u"仅音频"_s));
    auto *menu = window.findChild<QMenu *>(u"qualityMenu"_s);
    // The menu is filled when it is about to show, so its entries exist only after this.
    Q_EMIT menu->aboutToShow();
    QAction *chosen = nullptr;
    for (QAction *entry : menu->actions()) {
        if (entry->text() == u"1080p"_s)
            chosen = entry;
        if (entry->text() == L10n::tr(u"仅音频"_s)) {
            EXPECT_TRUE(entry->isChecked());
        }
    }
    ASSERT_TRUE(chosen);
    chosen->trigger();
    EXPECT_EQ(settings->defaultQuality(), 1080);
    EXPECT_EQ(button->text(), u"1080p"_s);
    // Both the quality button and the add button accept Tab focus.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(window.findChild<QToolBar *>(u"mainToolbar"_s)->widgetForAction(action(window, "addAction"))->focusPolicy() & Qt::TabFocus)
        << "Tab reaches the toolbar";
}

TEST_F(WindowFixture, ClipboardWatchFollowsTheSettingOnceShown)
{
    settings->setWatchClipboard(true);
    MainWindow window(*manager, *settings, *history);
    // The watch stays off until the window is shown, whatever the setting says.
    EXPECT_FALSE(manager->clipboardWatch().isEnabled()) << "not before the window is shown";
    window.show();
    EXPECT_TRUE(manager->clipboardWatch().isEnabled());
    settings->setWatchClipboard(false);
    // Later setting changes reach the watch asynchronously, hence waitFor.
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !manager->clipboardWatch().isEnabled(); }));
    settings->setWatchClipboard(true);
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return manager->clipboardWatch().isEnabled(); }));
}

// A link that is queued and not yet concluded is added once; the card that has it is selected.
// Downloading again from the history and an agent's download always make a new item.
TEST_F(WindowFixture, ALinkIsQueuedOnceUntilItConcludes)
{
    MainWindow window(*manager, *settings, *history);
    window.show();
    HistoryWindow historyWindow(*manager, *settings, *history);
    // The history entry that downloadAgain(0) downloads again.
    HistoryEntry done;
    done.id = QUuid::createUuid();
    done.url = u"https://a.example/1"_s;
    done.title = u"One"_s;
    done.ext = u"MP4"_s;
    done.finishedAt = QDateTime::currentDateTimeUtc();
    history->add(done);
    const QString url = done.url;
    const struct
    {
        const char *name;
        std::function<void()> add;
        bool alwaysNew;
    } sources[] = {
        {"paste", [&] { QGuiApplication::clipboard()->setText(url); window.pasteFromClipboard(); }, false},
        {"drop", [&] { QMimeData data; data.setText(url + u"\n"_s); window.handleDrop(data); }, false},
        {"clipboard watch", [&] { Q_EMIT manager->clipboardWatch().copied(url); }, false},
        {"twice in one paste", [&] { manager->add({url, u" "_s + url}); }, false},
        {"history download again", [&] { historyWindow.downloadAgain(0); }, true},
        {"agent", [&] { AgentBridge::handle({{u"action"_s, u"download"_s}, {u"url"_s, url}}, *manager); }, true},
    };
    const DownloadStatus statuses[] = {DownloadStatus::pending, DownloadStatus::analyzing, DownloadStatus::downloading,
                                       DownloadStatus::paused, DownloadStatus::processing, DownloadStatus::finished,
                                       DownloadStatus::failed, DownloadStatus::canceled};
    for (const DownloadStatus status : statuses) {
        for (const auto &source : sources) {
            // Each combination starts from the link at that status plus a newer item, with row 0
            // (the newer item) selected, so a move of the selection to the existing item shows.
            manager->remove(manager->items());
            DownloadItem *existing = addItem(url, status);
            addItem(u"https://b.example/2"_s, DownloadStatus::pending);
            window.listView()->setCurrentIndex(window.filterModel()->index(0, 0));
            // Clears the text an earlier source left on the clipboard.
            QGuiApplication::clipboard()->clear();
            source.add();
            const bool concluded = status == DownloadStatus::finished || status == DownloadStatus::failed
                                || status == DownloadStatus::canceled;
            // Two items with the link when the source always adds one or the existing item has
            // concluded; otherwise one, and that item must now be selected.
            const qsizetype expected = source.alwaysNew || concluded ? 2 : 1;
            const qsizetype count = std::count_if(manager->items().cbegin(), manager->items().cend(),
                                                  [&](const DownloadItem *item) { return item->url() == url; });
            EXPECT_EQ(count, expected) << source.name << " with " << rawString(status).toStdString();
            if (expected == 1) {
                EXPECT_EQ(window.listView()->currentItem(), existing) << source.name << " " << rawString(status).toStdString();
            }
        }
    }
}

// The card's own "复制链接" puts the link on the clipboard; the watch does not take it back.
TEST_F(WindowFixture, CopyingACardsLinkDoesNotQueueItAgain)
{
    // The card's copy goes through this clipboard, which the manager treats as its own so the
    // watch ignores it.
    AppClipboard clipboard;
    manager->setClipboard(&clipboard);
    settings->setWatchClipboard(true);
    MainWindow window(*manager, *settings, *history);
    window.show();
    DownloadItem *item = addItem(u"https://a.example/1"_s, DownloadStatus::finished);
    window.perform(DownloadCard::Action::copyLink, item);
    // check makes the watch read the clipboard now instead of waiting.
    manager->clipboardWatch().check();
    EXPECT_EQ(manager->items().size(), 1);
    QGuiApplication::clipboard()->setText(u"https://b.example/2"_s);
    manager->clipboardWatch().check();
    EXPECT_EQ(manager->items().size(), 2) << "a link the user copies is still taken";
    // Detached before the local clipboard is destroyed at the end of the scope.
    manager->setClipboard(nullptr);
}
