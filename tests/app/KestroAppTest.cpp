#include "ShellFixture.h"

#include "agents/AgentBridgeLoop.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"
#include "app/history/HistoryWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/MainWindow.h"
#include "app/downloads/AddDownloadDialog.h"
#include "shared/BrowserBridge.h"

#include <QAction>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <functional>
#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

// Thirty-two letters, all from a to p, differing from the bundled identifier; the cases cut it to
// 31 letters or swap its first letter for q to get identifiers that must be refused.
const QString extension = u"abcdefghijklmnopabcdefghijklmnop"_s;
// The identifier of the extension that the test bundle ships.
const QString bundled = u"lnaokeefjgomcjaieadaepgfconjebcd"_s;

// Percent-encodes the UTF-8 text, so a link with its own ?, & or # travels as one query value;
// "/page#top" keeps its # as %23 instead of ending the kestro link there.
QString percent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The identifier file holds the bundled identifier followed by a newline; tests that expect the
// bundled extension to connect without a question write it first.
void shipExtension(const QString &bundle)
{
    TestEnvironment::writeFile(bundle + u"/Contents/Resources/BrowserExtension/EXTENSION_ID"_s, bundled.toLatin1() + '\n');
}

// Returns allowed_origins from the Chromium manifest in file order; a missing or unreadable file
// gives an empty list, and so does a file without that key.
QStringList allowedOrigins()
{
    QFile file(Paths::configHome() + u"/chromium/NativeMessagingHosts/dev.kestro.bridge.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList origins;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value(u"allowed_origins"_s).toArray())
        origins.append(value.toString());
    return origins;
}

// The exact form compared with manifest entries, trailing slash included, so a bare identifier
// never matches.
QString origin(const QString &id)
{
    return u"chrome-extension://"_s + id + u'/';
}

// rest is appended as it is, so it must begin with & and carry its own encoded values.
QString downloadURL(const QString &link, const QString &rest = QString())
{
    return u"kestro://download?url="_s + percent(link) + rest;
}

// The url is inserted unescaped into both "url" and "page", so it must need no JSON escaping; the
// single cookie value is the one the import case checks.
QByteArray transferFor(const QString &url)
{
    return u"{\"url\":\"%1\",\"page\":\"%1/page\",\"title\":\"From the browser\",\"session\":{\"cookies\":[{\"name\":\"sid\","
           "\"value\":\"cookie-value-42\",\"domain\":\"127.0.0.1\",\"path\":\"/\",\"secure\":false,\"hostOnly\":true}],"
           "\"requests\":[]}}"_s.arg(url).toUtf8();
}

} // namespace

// Each URL in turn, as another program opens it with the application.
TEST_F(ShellFixture, OpenedURLsConnectImportOrDownload)
{
    // Two distinct links: link is imported first and later sent again to test the already-queued
    // case; other is the one offered through the add sheet.
    const QString link = server.url(u"/media/clip.mp4"_s);
    const QString other = server.url(u"/media/other.mp4"_s);
    // Expected while no Chromium configuration folder exists; the next case creates that folder
    // and so gets connected instead.
    const QString failedConnect = L10n::tr(u"无法注册浏览器连接，请检查浏览器安装目录权限。"_s);
    const QString connected = L10n::tr(u"已连接。请回到扩展，点击下载。"_s);
    // Filled by the import case and replayed by the next one, so the order of the cases matters.
    QString importURL;
    // url is a function so its side effects (creating the Chromium folder, storing a transfer)
    // happen inside the loop, just before openURL; message is the expected connection message,
    // nullopt for none; added is how much the queue grows; check runs after the shared
    // expectations.
    struct Case
    {
        const char *name;
        std::function<QString()> url;
        bool invalid;
        std::optional<QString> message;
        int added;
        std::function<void()> check = [] {};
    };
    const QString manifest = Paths::configHome() + u"/chromium/NativeMessagingHosts/dev.kestro.bridge.json"_s;
    // Without the identifier file, connecting with the bundled identifier would not be accepted at
    // once.
    shipExtension(bundle);
    // The cases share state in order: the queue, importURL and the Chromium folder.
    const Case cases[] = {
        {"connect without any browser", []() -> QString { return u"kestro://connect?extension="_s + bundled; }, false, failedConnect, 0},
        {"connect", [&]() -> QString {
             // This folder is what turns the first case's failure into a successful registration.
             QDir().mkpath(Paths::configHome() + u"/chromium"_s);
             return u"kestro://connect?extension="_s + bundled;
         }, false, connected, 0, [&] { EXPECT_TRUE(QFileInfo::exists(manifest)); }},
        {"connect of another extension", []() -> QString { return u"kestro://connect?extension="_s + extension; }, false, {}, 0, [&] {
             // Asked, not registered; cancelled here.
             ASSERT_TRUE(shell->connectQuestion());
             EXPECT_TRUE(shell->connectQuestion()->isVisible());
             // Cancelling leaves the manifest with only the bundled origin and removes the
             // question.
             shell->connectQuestion()->findChild<QPushButton *>(u"cancelButton"_s)->click();
             EXPECT_EQ(allowedOrigins(), QStringList{origin(bundled)});
             EXPECT_FALSE(shell->connectQuestion());
         }},
        {"connect with 31 letters", []() -> QString { return u"kestro://connect?extension="_s + extension.left(31); }, true, {}, 0},
        {"connect with a letter after p", []() -> QString { return u"kestro://connect?extension=q"_s + extension.mid(1); }, true, {}, 0},
        {"import", [&]() -> QString {
             // store puts the transfer into the bridge inbox and returns its id, which the link
             // carries upper-case and without braces.
             importURL = u"kestro://import?id="_s
                 + BrowserBridge::store(transferFor(link)).toString(QUuid::WithoutBraces).toUpper();
             return importURL;
         }, false, {}, 1, [&] {
             // first() is the newest item; the imported one carries the transfer's title and
             // session cookie but no referer.
             const DownloadItem *item = manager->items().first();
             EXPECT_EQ(item->url(), link);
             EXPECT_EQ(item->title(), u"From the browser"_s);
             EXPECT_FALSE(item->browserReferer());
             ASSERT_TRUE(item->browserSession());
             EXPECT_EQ(item->browserSession()->cookies.first().value, u"cookie-value-42"_s);
         }},
        {"import taken already", [&]() -> QString { return importURL; }, true, {}, 0},
        {"import of nothing", []() -> QString { return u"kestro://import?id="_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); },
         true, {}, 0},
        {"download", [&]() -> QString {
             // The referer carries a fragment; the check below expects the stored referer to be
             // the page without "#top".
             return downloadURL(other, u"&referer="_s + percent(server.url(u"/page#top"_s)) + u"&title=Clip"_s);
         }, false, {}, 0, [&] {
             // Offered in the add sheet; queued once the user starts it there.
             AddDownloadDialog *sheet = shell->mainWindow().addSheet();
             // The download is only offered: added is 0 until Start is clicked, after which the
             // queue holds the import plus this one, 2 in all.
             ASSERT_TRUE(sheet && sheet->isVisible());
             EXPECT_EQ(sheet->text(), other);
             sheet->findChild<QPushButton *>(u"startButton"_s)->click();
             ASSERT_EQ(manager->items().size(), 2);
             const DownloadItem *item = manager->items().first();
             EXPECT_EQ(item->url(), other);
             EXPECT_EQ(item->browserReferer(), server.url(u"/page"_s));
             EXPECT_EQ(item->title(), u"Clip"_s);
             EXPECT_FALSE(item->browserSession());
         }},
        {"download of a link that is queued already", [&]() -> QString { return downloadURL(link); }, false, {}, 0, [&] {
             // link is still queued and not concluded, so starting the sheet adds nothing and the
             // count stays at 2.
             AddDownloadDialog *sheet = shell->mainWindow().addSheet();
             ASSERT_TRUE(sheet && sheet->isVisible());
             sheet->findChild<QPushButton *>(u"startButton"_s)->click();
             EXPECT_EQ(manager->items().size(), 2);
         }},
        {"download of a file link", []() -> QString { return u"kestro://download?url="_s + percent(u"file:///etc/passwd"_s); }, true, {}, 0},
        {"another host", []() -> QString { return u"kestro://other?url=x"_s; }, true, {}, 0},
        {"not ours", [&]() -> QString { return link; }, true, {}, 0},
    };
    // Activations are counted relative to this point, so this initial show does not enter any
    // case's difference.
    shell->showMainWindow(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshots taken per case so each case checks only the change it makes itself.
        const qsizetype before = manager->items().size();
        const int activations = shell->activations();
        shell->openURL(c.url());
        EXPECT_EQ(manager->items().size() - before, c.added);
        EXPECT_EQ(shell->invalidBrowserLink(), c.invalid);
        EXPECT_EQ(shell->browserConnectionMessage(), c.message);
        // Only an invalid link leaves the application where it was.
        EXPECT_EQ(shell->activations() - activations, c.invalid ? 0 : 1);
        c.check();
        // Invalid links raise the invalid-link alert, a connection message raises the connection
        // alert; "connect of another extension" has neither, its question was handled in check.
        QMessageBox *alert = c.invalid ? shell->invalidLinkAlert() : c.message ? shell->connectionAlert() : nullptr;
        if (alert) {
            EXPECT_TRUE(alert->isVisible());
            EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
            ASSERT_EQ(alert->buttons().size(), 1);
            // Dismissing the single button must clear both flags checked below, or the next case
            // would start with them set.
            alert->buttons().first()->click();
        }
        EXPECT_FALSE(shell->invalidBrowserLink());
        EXPECT_FALSE(shell->browserConnectionMessage());
    }
}

// Second starts in the background hand links over without bringing the window forward; only a
// plain start with no links counts an activation.
TEST_F(ShellFixture, BackgroundRequestsOfferWithoutRaising)
{
    const QString url = downloadURL(server.url(u"/media/a.mp4"_s));
    // The list holds the links and the flag marks the start as a background one: the valid link
    // opens the add sheet without queueing, the nonsense link sets the invalid flag, yet
    // activations stay at 0.
    shell->handle({{url, u"kestro://nonsense"_s}, true});
    EXPECT_TRUE(manager->items().isEmpty());
    ASSERT_TRUE(shell->mainWindow().addSheet());
    EXPECT_EQ(shell->mainWindow().addSheet()->text(), server.url(u"/media/a.mp4"_s));
    EXPECT_TRUE(shell->invalidBrowserLink());
    shell->handle({{}, true});
    EXPECT_EQ(shell->activations(), 0);
    // A plain second start without links only brings the window forward.
    shell->handle({{}, false});
    EXPECT_EQ(shell->activations(), 1);
    EXPECT_TRUE(shell->mainWindow().isVisible());
}

// Links that web pages hand over wait in one add sheet, without what the clipboard holds; each
// keeps what it came with only while its line is left as it was.
TEST_F(ShellFixture, OfferedLinksWaitInOneAddSheet)
{
    // A link on the clipboard that must not appear in the sheet opened for page links.
    QGuiApplication::clipboard()->setText(u"https://clipboard.example/x"_s);
    const QString first = server.url(u"/media/first.mp4"_s);
    const QString second = server.url(u"/media/second.mp4"_s);
    const QString typed = server.url(u"/media/typed.mp4"_s);
    shell->showMainWindow(false);
    // The first link carries referer, title and user agent, which it keeps only while its line is
    // unchanged.
    shell->openURL(downloadURL(first, u"&referer="_s + percent(server.url(u"/page"_s)) + u"&title=First&userAgent=Agent"_s));
    AddDownloadDialog *sheet = shell->mainWindow().addSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->text(), first);
    shell->openURL(downloadURL(second, u"&title=Second"_s));
    // first again with another title adds no second line; the sheet text stays first and second.
    shell->openURL(downloadURL(first, u"&title=Again"_s));
    EXPECT_EQ(shell->mainWindow().addSheet(), sheet);
    EXPECT_EQ(sheet->text(), first + u'\n' + second);
    EXPECT_TRUE(manager->items().isEmpty());

    // The user changes the second line and types a third.
    sheet->setText(first + u'\n' + second + u"?changed\n  "_s + typed + u"\n"_s);
    sheet->findChild<QPushButton *>(u"startButton"_s)->click();
    // The lines are queued in order and the queue lists newest first, so typed comes first; only
    // the untouched first line keeps referer, user agent and title, the changed line loses
    // "Second", and the typed line is trimmed.
    ASSERT_EQ(manager->items().size(), 3);
    const struct
    {
        QString url;
        std::optional<QString> referer, userAgent;
        QString title;
    } expected[] = {
        {typed, {}, {}, {}},
        {second + u"?changed"_s, {}, {}, {}},
        {first, server.url(u"/page"_s), u"Agent"_s, u"First"_s},
    };
    for (int i = 0; i < 3; ++i) {
        const DownloadItem *item = manager->items().at(i);
        SCOPED_TRACE(item->url().toStdString());
        EXPECT_EQ(item->url(), expected[i].url);
        EXPECT_EQ(item->browserReferer(), expected[i].referer);
        EXPECT_EQ(item->browserUserAgent(), expected[i].userAgent);
        EXPECT_EQ(item->title(), expected[i].title);
    }
    // A later link gets a new sheet.
    shell->openURL(downloadURL(second));
    ASSERT_TRUE(shell->mainWindow().addSheet() && shell->mainWindow().addSheet()->isVisible());
    EXPECT_EQ(shell->mainWindow().addSheet()->text(), second);
}

// Only the bundle's own extension connects at once; any other identifier waits for the user's
// "允许", and however many are allowed, the bundled one stays allowed.
TEST_F(ShellFixture, OtherExtensionsConnectOnlyWhenAllowed)
{
    // Both the identifier file and the Chromium folder are needed for registration to succeed.
    shipExtension(bundle);
    QDir().mkpath(Paths::configHome() + u"/chromium"_s);
    shell->showMainWindow(true);
    // 31 times a plus b+n: for n from 0 to 9 this gives b to k, all inside a to p, so each is a
    // distinct valid identifier.
    const auto idNumber = [](int n) -> QString { return QString(31, u'a') + QChar(u'b' + n); };
    const auto connectURL = [](const QString &id) -> QString { return u"kestro://connect?extension="_s + id; };
    // The stored list of allowed identifiers; an absent preference reads as empty.
    const auto remembered = [] {
        return Preferences().stringList(QString::fromUtf16(BrowserBridge::extensionIDsKey)).value_or(QStringList());
    };

    shell->openURL(connectURL(idNumber(0)));
    QPointer<QMessageBox> question = shell->connectQuestion();
    ASSERT_TRUE(question && question->isVisible());
    EXPECT_TRUE(question->informativeText().contains(idNumber(0)));
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->defaultButton(), question->findChild<QPushButton *>(u"cancelButton"_s));
    // Cancel is the default button, so Escape refuses: nothing is remembered and no message is
    // set.
    QTest::keyClick(question, Qt::Key_Escape);
    EXPECT_FALSE(shell->connectQuestion());
    EXPECT_TRUE(remembered().isEmpty());
    EXPECT_FALSE(shell->browserConnectionMessage());

    // A second identifier while the question is open does not replace the one shown.
    shell->openURL(connectURL(idNumber(1)));
    question = shell->connectQuestion();
    ASSERT_TRUE(question);
    // idNumber(2) is dropped, not queued behind the open question; the loop below asks for it
    // again.
    shell->openURL(connectURL(idNumber(2)));
    EXPECT_EQ(shell->connectQuestion(), question.data());
    EXPECT_TRUE(question->informativeText().contains(idNumber(1)));
    question->findChild<QPushButton *>(u"allowButton"_s)->click();
    // Allowing stores the bundled identifier first, then the newly allowed one.
    EXPECT_EQ(remembered(), (QStringList{bundled, idNumber(1)}));
    EXPECT_EQ(shell->browserConnectionMessage(), L10n::tr(u"已连接。请回到扩展，点击下载。"_s));
    EXPECT_EQ(allowedOrigins(), (QStringList{origin(bundled), origin(idNumber(1))}));
    shell->connectionAlert()->buttons().first()->click();

    // Eight more, each allowed: the bundled extension is still first among the allowed.
    for (int n = 2; n < 10; ++n) {
        shell->openURL(connectURL(idNumber(n)));
        ASSERT_TRUE(shell->connectQuestion());
        shell->connectQuestion()->findChild<QPushButton *>(u"allowButton"_s)->click();
        shell->connectionAlert()->buttons().first()->click();
    }
    QStringList expected{origin(bundled)};
    for (int n = 3; n < 10; ++n)
        expected.append(origin(idNumber(n)));
    EXPECT_EQ(allowedOrigins(), expected);
    // The bundled extension connects without a question.
    shell->openURL(connectURL(bundled));
    EXPECT_FALSE(shell->connectQuestion());
    EXPECT_EQ(shell->browserConnectionMessage(), L10n::tr(u"已连接。请回到扩展，点击下载。"_s));
    EXPECT_EQ(allowedOrigins(), expected);
}

// Each line of the clipboard that is a link is queued; blank lines, carriage returns, images,
// empty clipboards and plain words add nothing.
TEST_F(ShellFixture, PasteHandsEveryLineToTheQueue)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString first = server.url(u"/media/one.mp4"_s);
    const QString second = server.url(u"/media/two.mp4"_s);
    struct Case
    {
        const char *name;
        std::function<void()> fill;
        QStringList expected; // the queue, newest first
    } cases[] = {
        {"nothing", [&] { clipboard->clear(); }, {}},
        {"an image", [&] {
             QImage image(4, 4, QImage::Format_RGB32);
             image.fill(Qt::red);
             clipboard->setImage(image);
         }, {}},
        {"three lines, one blank", [&] { clipboard->setText(first + u"\n\n"_s + second + u"\r"_s); }, {second, first}},
        {"not a link", [&] { clipboard->setText(u"hello"_s); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied one item at a time so each case starts from an empty queue.
        while (!manager->items().isEmpty())
            manager->remove(manager->items().first());
        c.fill();
        // Items are queued in line order and listed newest first, hence second before first in the
        // expectation.
        shell->pasteAction()->trigger();
        QStringList urls;
        for (const DownloadItem *item : manager->items())
            urls.append(item->url());
        EXPECT_EQ(urls, c.expected);
    }
}

// The pause action's label is updated when the View menu is about to show, so the test emits
// aboutToShow before each read; triggering flips the manager between paused and running.
TEST_F(ShellFixture, PauseCommandFollowsTheQueueWhenTheMenuOpens)
{
    QAction *action = shell->pauseAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(u"Ctrl+Shift+P"_s));
    EXPECT_EQ(shell->pasteAction()->shortcut(), QKeySequence(u"Ctrl+Shift+V"_s));
    EXPECT_EQ(shell->historyAction()->shortcut(), QKeySequence(u"Ctrl+Y"_s));
    for (const bool paused : {false, true, false}) {
        SCOPED_TRACE(paused);
        Q_EMIT shell->viewMenu()->aboutToShow();
        EXPECT_EQ(action->text(), paused ? L10n::tr(u"全部继续"_s) : L10n::tr(u"全部暂停"_s));
        action->trigger();
        EXPECT_EQ(manager->isPaused(), !paused);
    }
}

TEST_F(ShellFixture, HistoryWindowIsOpenedOnce)
{
    // openHistory, the main window's historyRequested and the history action all lead to the same
    // single window.
    shell->openHistory();
    QPointer<HistoryWindow> first = shell->historyWindow();
    ASSERT_TRUE(first);
    Q_EMIT shell->mainWindow().historyRequested();
    EXPECT_EQ(shell->historyWindow(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();
    // Closing deletes the window, which the QPointer shows by turning null; the action must then
    // build a new one.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return first.isNull(); }));
    shell->historyAction()->trigger();
    EXPECT_TRUE(shell->historyWindow() && shell->historyWindow()->isVisible());
}

// On first show the shell removes stale inbox files, writes the manifest pointing at the bundle's
// helper, starts the agent loop, and does not count this as an activation.
TEST_F(ShellFixture, ShowingTheWindowCleansTheInboxRegistersAndAnswersAgents)
{
    const QUuid stale = BrowserBridge::store(transferFor(server.url(u"/media/old.mp4"_s)));
    const QString stalePath = BrowserBridge::inboxFile(stale);
    // Access and modification times moved 600 seconds back make this transfer the stale one; the
    // fresh one keeps the current time.
    const struct utimbuf old{::time(nullptr) - 600, ::time(nullptr) - 600};
    ASSERT_EQ(::utime(QFile::encodeName(stalePath).constData(), &old), 0);
    const QUuid fresh = BrowserBridge::store(transferFor(server.url(u"/media/new.mp4"_s)));
    QDir().mkpath(Paths::configHome() + u"/chromium"_s);
    // An identifier remembered from before, present when the manifest is written on show.
    EXPECT_TRUE(Preferences().set(QString::fromUtf16(BrowserBridge::extensionIDsKey), QStringList{extension}));

    shell->showMainWindow(true);
    EXPECT_FALSE(QFileInfo::exists(stalePath));
    EXPECT_TRUE(QFileInfo::exists(BrowserBridge::inboxFile(fresh)));
    QFile manifest(Paths::configHome() + u"/chromium/NativeMessagingHosts/dev.kestro.bridge.json"_s);
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_TRUE(manifest.readAll().contains(QFile::encodeName(bundle + u"/Contents/Helpers/KestroBridge"_s)));
    EXPECT_NE(AgentBridgeLoop::running(), nullptr);
    EXPECT_EQ(shell->activations(), 0);
}

// The menus have their Alt letters in both languages, and the application's keys work in its
// other windows too.
TEST_F(ShellFixture, CommandsReachEveryWindowByKey)
{
    // withMnemonic puts & before the first occurrence of the letter, ignoring case ("view" with V
    // gives "&view"); a title without the letter gets "(&E)" appended.
    const struct
    {
        QString title;
        QChar letter;
        QString shown;
    } titles[] = {
        {u"Edit"_s, u'E', u"&Edit"_s},
        {u"view"_s, u'V', u"&view"_s},
        {u"编辑"_s, u'E', u"编辑(&E)"_s},
    };
    for (const auto &t : titles)
        EXPECT_EQ(KestroApp::withMnemonic(t.title, t.letter), t.shown);
    // In both languages every top-level menu title must carry an & after the language change has
    // been processed.
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings->setLanguage(language);
        QCoreApplication::processEvents();
        for (QAction *menu : shell->mainWindow().menuBar()->actions())
            EXPECT_TRUE(menu->text().contains(u'&')) << menu->text().toStdString();
    }

    shell->openHistory();
    HistoryWindow *history = shell->historyWindow();
    // The history window must be active so the key clicks below reach it; the paste, pause and
    // settings shortcuts must work from there.
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    QGuiApplication::clipboard()->setText(server.url(u"/media/clip.mp4"_s));
    QTest::keyClick(history, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(manager->items().size(), 1) << "paste and download from the history window";
    QTest::keyClick(history, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(manager->isPaused());
    QTest::keyClick(history, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return shell->settingsWindow() && shell->settingsWindow()->isVisible(); }));
}
