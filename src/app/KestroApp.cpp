/*
 * Builds the window application's shell and routes every user and URL request through it. The
 * constructor creates the owned windows, connects main-window and tray signals, and builds the
 * menus with empty titles that translateMenus fills and refills whenever settings change. The
 * history, settings, About and extension-setup windows are made on first use and held by QPointer,
 * so they read as null once closed and deleted. Each alert and question likewise nulls its pointer
 * in its finished handler, which lets the next request open a fresh one. Quitting always passes
 * through requestQuit, which emits quitting at once or after a confirmation.
 */
#include "KestroApp.h"

#include "agents/AgentBridgeLoop.h"
#include "app/about/AboutWindow.h"
#include "app/common/Alert.h"
#include "app/common/AppClipboard.h"
#include "app/common/Clipboard.h"
#include "app/common/QtTranslations.h"
#include "app/extension/BrowserExtensionInstaller.h"
#include "app/extension/BrowserExtensionSetupDialog.h"
#include "app/extension/ExtensionOnboarding.h"
#include "app/launch/ExternalUrlHandler.h"
#include "app/history/HistoryWindow.h"
#include "app/MainWindow.h"
#include "app/tray/TrayIcon.h"
#include "app/settings/SettingsWindow.h"
#include "platform/Bundle.h"
#include "platform/FreedMemory.h"
#include "platform/Paths.h"
#include "queue/DownloadItem.h"
#include "queue/DownloadManager.h"
#include "shared/BrowserBridge.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "updates/UpdateManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>

using namespace Qt::StringLiterals;

KestroApp::KestroApp(DownloadManager &manager, AppSettings &settings, HistoryStore &history, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_history(history)
    , m_bundlePath(Bundle::main().path())
    , m_clipboard(std::make_unique<AppClipboard>())
    , m_mainWindow(std::make_unique<MainWindow>(manager, settings, history))
    , m_tray(std::make_unique<TrayIcon>(manager))
    , m_qtTranslations(std::make_unique<QtTranslations>())
{
    // The manager watches this clipboard; the destructor detaches it again before m_clipboard is
    // destroyed with this object.
    m_manager.setClipboard(m_clipboard.get());
    buildMenus();
    // The start-up task runs each time MainWindow emits shown, not only on construction.
    connect(m_mainWindow.get(), &MainWindow::shown, this, &KestroApp::runStartupTask);
    connect(m_mainWindow.get(), &MainWindow::historyRequested, this, &KestroApp::openHistory);
    connect(m_mainWindow.get(), &MainWindow::launchCheckFinished, this, &KestroApp::offerExtensionOnboarding);
    connect(m_tray.get(), &TrayIcon::openMainWindowRequested, this, &KestroApp::activate);
    connect(m_tray.get(), &TrayIcon::quitRequested, this, &KestroApp::requestQuit);
    connect(m_tray.get(), &TrayIcon::pasteRequested, this, &KestroApp::pasteAndDownload);
    connect(m_tray.get(), &TrayIcon::togglePauseRequested, this, &KestroApp::togglePauseAll);
    // Without a tray (offscreen, some desktops) there is simply no icon; with one, it keeps the
    // application reachable after its window is closed, as "退出" ends it.
    if (m_tray->showIcon())
        QApplication::setQuitOnLastWindowClosed(false);
    // A tray that appears after start-up gets the same treatment as one present from the
    // beginning.
    connect(m_tray.get(), &TrayIcon::trayAppeared, this, [] { QApplication::setQuitOnLastWindowClosed(false); });
    // Without a tray, closing the window ends the program: it asks first like "退出" does.
    m_mainWindow->installEventFilter(this);
    connect(&m_settings, &AppSettings::changed, this, &KestroApp::translateMenus);
    // Qt's own texts follow the chosen language too.
    m_qtTranslations->apply(L10n::language());
    connect(&m_settings, &AppSettings::changed, this, [this] { m_qtTranslations->apply(L10n::language()); });
    // Downloads an earlier run left unfinished come back paused, for each download folder chosen.
    m_interruptedFolder = m_settings.downloadDir();
    m_manager.restoreInterrupted();
    // AppSettings::changed fires for any setting; comparing the folder keeps unrelated changes
    // from restoring the interrupted downloads again.
    connect(&m_settings, &AppSettings::changed, this, [this] {
        if (m_settings.downloadDir() == m_interruptedFolder)
            return;
        m_interruptedFolder = m_settings.downloadDir();
        m_manager.restoreInterrupted();
    });
    // The settings window's extension button opens the setup sheet over that window.
    connect(this, &KestroApp::extensionSetupRequested, this, [this] {
        // The QPointer is null once the settings window has closed, so the sheet then falls back
        // to the main window.
        openExtensionSetup(m_settingsWindow ? static_cast<QWidget *>(m_settingsWindow.data()) : m_mainWindow.get());
    });
}

KestroApp::~KestroApp()
{
    // Clipboard watching is stopped and the clipboard removed before the members are destroyed, so
    // the manager never holds a pointer to a freed clipboard.
    m_manager.setClipboardWatch(false);
    m_manager.setClipboard(nullptr);
    // Windows already closed and deleted through WA_DeleteOnClose leave a null QPointer, and
    // deleting null does nothing.
    delete m_historyWindow;
    delete m_extensionSetup;
    delete m_settingsWindow;
    delete m_aboutWindow;
}

HistoryWindow *KestroApp::historyWindow() const
{
    return m_historyWindow;
}

SettingsWindow *KestroApp::settingsWindow() const
{
    return m_settingsWindow;
}

AboutWindow *KestroApp::aboutWindow() const
{
    return m_aboutWindow;
}

UpdateManager &KestroApp::updates()
{
    // The first call binds the shared manager and connects it. translateMenus calls this during
    // construction, so the shared manager is bound from the start.
    if (!m_updates) {
        m_updates = &UpdateManager::shared();
        connect(m_updates, &UpdateManager::changed, this, &KestroApp::updateAboutTitle);
    }
    return *m_updates;
}

void KestroApp::setUpdateManager(UpdateManager *updates)
{
    // All connections from the previous manager to this object are dropped. After
    // setUpdateManager(nullptr), the next updates() call binds UpdateManager::shared() again.
    if (m_updates)
        disconnect(m_updates, nullptr, this, nullptr);
    m_updates = updates;
    if (m_updates)
        connect(m_updates, &UpdateManager::changed, this, &KestroApp::updateAboutTitle);
    // The update bar follows the same state as the About window and its menu entry.
    m_mainWindow->setUpdateManager(updates);
    updateAboutTitle();
}

QMessageBox *KestroApp::invalidLinkAlert() const
{
    return m_invalidLinkAlert;
}

QMessageBox *KestroApp::connectionAlert() const
{
    return m_connectionAlert;
}

QMessageBox *KestroApp::connectQuestion() const
{
    return m_connectQuestion;
}

void KestroApp::buildMenus()
{
    QMenuBar *bar = m_mainWindow->menuBar();
    // Menus and actions start without text; translateMenus at the end of this method gives them
    // their titles.
    m_editMenu = bar->addMenu(QString());
    m_pasteAction = m_editMenu->addAction(QString(), this, &KestroApp::pasteAndDownload);
    m_pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    m_addAction = m_editMenu->addAction(QString(), this, [this] {
        showMainWindow(false);
        m_mainWindow->showAddSheet();
    });
    m_addAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_editMenu->addSeparator();
    m_settingsAction = m_editMenu->addAction(QString(), this, &KestroApp::openSettings);
    // Desktops without a Preferences binding get the common Ctrl+, instead of no key at all.
    QList<QKeySequence> preferences = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (preferences.isEmpty())
        preferences.append(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setShortcuts(preferences);
    // The menu roles let Qt move these entries to the platform's own application menu where one
    // exists.
    m_settingsAction->setMenuRole(QAction::PreferencesRole);
    m_editMenu->addSeparator();
    m_quitAction = m_editMenu->addAction(QString(), this, &KestroApp::requestQuit);
    // The platform's Quit key; Ctrl+Q where the desktop names none.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setShortcuts(quitKeys);
    // ApplicationShortcut makes the Quit keys work in every window, which is why quit is not among
    // the shared commands.
    m_quitAction->setShortcutContext(Qt::ApplicationShortcut);
    m_quitAction->setMenuRole(QAction::QuitRole);

    m_viewMenu = bar->addMenu(QString());
    m_pauseAction = m_viewMenu->addAction(QString(), this, &KestroApp::togglePauseAll);
    m_pauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    // The pause state can change without anything else updating this entry, so its text is
    // refreshed every time the menu opens.
    connect(m_viewMenu, &QMenu::aboutToShow, this, &KestroApp::updatePauseTitle);
    m_clearAction = m_viewMenu->addAction(QString(), this, [this] { m_manager.clearFinished(); });

    m_windowMenu = bar->addMenu(QString());
    m_historyAction = m_windowMenu->addAction(QString(), this, &KestroApp::openHistory);
    m_historyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));

    m_helpMenu = bar->addMenu(QString());
    m_aboutAction = m_helpMenu->addAction(QString(), this, &KestroApp::openAbout);
    m_aboutAction->setMenuRole(QAction::AboutRole);
    // F10 opens the menu bar, as on most desktops; Alt and the underlined letters do the rest.
    auto *openMenus = new QAction(m_mainWindow.get());
    openMenus->setShortcut(QKeySequence(Qt::Key_F10));
    connect(openMenus, &QAction::triggered, this, [this] {
        m_mainWindow->menuBar()->setFocus(Qt::ShortcutFocusReason);
        // Making the Edit menu's action active highlights the first menu, ready for the arrow
        // keys.
        m_mainWindow->menuBar()->setActiveAction(m_editMenu->menuAction());
    });
    m_mainWindow->addAction(openMenus);
    translateMenus();
}

QList<QAction *> KestroApp::commands() const
{
    // Quit and About are left out: Quit already has an application-wide shortcut, and About has no
    // key.
    return {m_pasteAction, m_addAction, m_settingsAction, m_pauseAction, m_clearAction, m_historyAction};
}

void KestroApp::shareCommands(QWidget *window) const
{
    // The keys of the application's commands work in each of its windows, not only where the
    // menu bar is.
    window->addActions(commands());
}

// The match ignores case, so "edit" with 'E' also becomes "&edit".
QString KestroApp::withMnemonic(const QString &title, QChar letter)
{
    // "&Edit" where the title starts with the letter, "编辑(&E)" as Chinese menus show it.
    if (title.startsWith(letter, Qt::CaseInsensitive))
        return u'&' + title;
    return title + u"(&"_s + letter + u')';
}

void KestroApp::translateMenus()
{
    // Every text is fetched through L10n::tr on each call, so a language change in the settings is
    // reflected at once.
    m_editMenu->setTitle(withMnemonic(L10n::tr(u"编辑"_s), u'E'));
    m_viewMenu->setTitle(withMnemonic(L10n::tr(u"显示"_s), u'V'));
    m_windowMenu->setTitle(withMnemonic(L10n::tr(u"窗口"_s), u'W'));
    m_pasteAction->setText(L10n::tr(u"粘贴链接并下载"_s));
    m_addAction->setText(L10n::tr(u"添加链接"_s) + u"…"_s);
    m_clearAction->setText(L10n::tr(u"清除已完成"_s));
    m_historyAction->setText(L10n::tr(u"历史记录"_s));
    m_helpMenu->setTitle(withMnemonic(L10n::tr(u"帮助"_s), u'H'));
    m_settingsAction->setText(L10n::tr(u"设置…"_s));
    m_quitAction->setText(L10n::tr(u"退出 Brisvane Download"_s));
    updatePauseTitle();
    updateAboutTitle();
}

void KestroApp::updateAboutTitle()
{
    // Guards against calls made before buildMenus has created the action.
    if (!m_aboutAction)
        return;
    // The "有更新" title is used only while the update manager reports a compatible update.
    const bool available = updates().compatible().has_value();
    m_aboutAction->setText(available ? L10n::tr(u"关于 Brisvane Download（有更新）"_s) : L10n::tr(u"关于 Brisvane Download"_s));
}

void KestroApp::updatePauseTitle()
{
    m_pauseAction->setText(m_manager.isPaused() ? L10n::tr(u"全部继续"_s) : L10n::tr(u"全部暂停"_s));
}

void KestroApp::showMainWindow(bool background)
{
    // The attribute is set only around this show and cleared right afterwards, so later shows
    // activate the window normally.
    if (background) {
        m_mainWindow->setAttribute(Qt::WA_ShowWithoutActivating, true);
        m_mainWindow->show();
        m_mainWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
        return;
    }
    activate();
}

void KestroApp::activate()
{
    // Counts every path that brings the window forward, read back through activations().
    ++m_activations;
    // Only the minimized bit is cleared; a maximized or full-screen state is kept.
    m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void KestroApp::handle(const InstanceRequest &request)
{
    // Every URL inherits the request's background flag.
    for (const QString &url : request.urls)
        openURL(url, request.background);
    // A start without links only asks for the window.
    if (request.urls.isEmpty() && !request.background)
        activate();
}

void KestroApp::openURL(const QString &url, bool background)
{
    // The outcome's fields are independent, so one URL can cause several of the reactions below,
    // in this order.
    const ExternalUrlHandler::Outcome outcome = ExternalUrlHandler::handle(url, m_manager, m_bundlePath, BrowserBridge::inbox());
    if (outcome.invalidLink)
        showInvalidLinkAlert();
    if (outcome.connectionMessage)
        showConnectionAlert(*outcome.connectionMessage);
    if (outcome.activate && !background)
        activate();
    if (outcome.connectQuestion)
        askToConnect(*outcome.connectQuestion, background);
    if (outcome.offeredLink) {
        // The sheet needs its window, even for a request in the background.
        if (background && !m_mainWindow->isVisible())
            showMainWindow(true);
        m_mainWindow->offerLink(*outcome.offeredLink, background);
    }
}

void KestroApp::askToConnect(const QString &extensionID, bool background)
{
    // One question at a time: the identifier the user is reading is never swapped under them.
    if (m_connectQuestion) {
        if (!background)
            bringForward(m_connectQuestion);
        return;
    }
    m_connectQuestion = Alert::make(m_mainWindow.get(), QMessageBox::Question, L10n::tr(u"浏览器连接"_s),
                                    L10n::tr(u"允许这个浏览器扩展连接吗？"_s), u"connectQuestion"_s);
    m_connectQuestion->setInformativeText(
        L10n::tr(u"请求连接的扩展：\n%@\n\n允许后，它可以向 Brisvane Download 发送链接和浏览器会话（包括登录 Cookie）。如果你没有安装这个扩展，请点击“取消”。"_s,
                 extensionID));
    QPushButton *allow = Alert::addConfirmation(m_connectQuestion, L10n::tr(u"允许"_s), u"allowButton"_s);
    // The handler reads the clicked button through the QPointer and clears the pointer before
    // acting, so the connection alert can follow without blocking a new question.
    connect(m_connectQuestion, &QMessageBox::finished, this, [this, allow, extensionID] {
        const bool allowed = m_connectQuestion && m_connectQuestion->clickedButton() == allow;
        m_connectQuestion = nullptr;
        if (allowed)
            showConnectionAlert(ExternalUrlHandler::connect(extensionID, m_bundlePath));
    });
    // open() shows the box window-modally and returns immediately; the result arrives through
    // finished.
    m_connectQuestion->open();
}

void KestroApp::pasteAndDownload()
{
    const std::optional<QString> text = m_clipboard->text();
    // No clipboard text means nothing is added at all.
    if (!text)
        return;
    // Every piece goes to the queue, blank ones too: the queue decides what is a link.
    m_manager.add(text->split(u'\n'));
}

void KestroApp::togglePauseAll()
{
    if (m_manager.isPaused())
        m_manager.resumeAll();
    else
        m_manager.pauseAll();
}

bool KestroApp::eventFilter(QObject *watched, QEvent *event)
{
    // The session ending closes windows without asking anyone.
    if (watched == m_mainWindow.get() && event->type() == QEvent::Close && !m_tray->icon()
        && !qApp->isSavingSession() && runningDownloads() > 0) {
        // Ignoring the event keeps the window open while the quit question is asked.
        event->ignore();
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

int KestroApp::runningDownloads() const
{
    int count = 0;
    for (const DownloadItem *item : m_manager.items()) {
        // Queued, paused or finished items do not count, since quitting loses nothing for them.
        if (item->status() == DownloadStatus::downloading || item->status() == DownloadStatus::processing)
            ++count;
    }
    return count;
}

QMessageBox *KestroApp::quitQuestion() const
{
    return m_quitQuestion;
}

void KestroApp::requestQuit()
{
    const int running = runningDownloads();
    if (running == 0) {
        Q_EMIT quitting();
        return;
    }
    // An open question gets the current count and is brought forward instead of opening a second
    // box.
    if (m_quitQuestion) {
        m_quitQuestion->setInformativeText(L10n::tr(u"仍有 %ld 个下载在进行。退出会停止它们，已下载的部分会保留，下次启动可继续。"_s, running));
        bringForward(m_quitQuestion);
        return;
    }
    // Over the main window when it shows; on its own when only the tray is left.
    QWidget *parent = m_mainWindow->isVisible() ? m_mainWindow.get() : nullptr;
    m_quitQuestion = Alert::make(parent, QMessageBox::Warning, L10n::tr(u"退出 Brisvane Download？"_s),
                                 L10n::tr(u"退出 Brisvane Download？"_s), u"quitQuestion"_s);
    m_quitQuestion->setInformativeText(L10n::tr(u"仍有 %ld 个下载在进行。退出会停止它们，已下载的部分会保留，下次启动可继续。"_s, running));
    QPushButton *quit = Alert::addConfirmation(m_quitQuestion, L10n::tr(u"退出"_s), u"quitButton"_s);
    connect(m_quitQuestion, &QMessageBox::finished, this, [this, quit] {
        const bool confirmed = m_quitQuestion && m_quitQuestion->clickedButton() == quit;
        m_quitQuestion = nullptr;
        if (confirmed)
            Q_EMIT quitting();
    });
    m_quitQuestion->open();
}

void KestroApp::openHistory()
{
    if (!m_historyWindow) {
        m_historyWindow = new HistoryWindow(m_manager, m_settings, m_history);
        // Closing deletes the window and nulls the QPointer, so the next call builds a fresh
        // window.
        m_historyWindow->setAttribute(Qt::WA_DeleteOnClose);
        releaseMemoryWhenGone(m_historyWindow);
        shareCommands(m_historyWindow);
    }
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

void KestroApp::releaseMemoryWhenGone(QObject *window)
{
    // The heap keeps what a closed window freed unless asked; the main window stays meanwhile.
    connect(window, &QObject::destroyed, this, [] { QTimer::singleShot(0, [] { FreedMemory::returnToSystem(); }); });
}

void KestroApp::bringForward(QWidget *window)
{
    // The same steps as activate, but without counting an activation.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void KestroApp::openSettings()
{
    if (!m_settingsWindow) {
        // The settings window gets the same update manager as the About window, so both show one
        // update state.
        m_settingsWindow = new SettingsWindow(m_settings, m_manager, updates(), m_bundlePath, Paths::home());
        m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
        releaseMemoryWhenGone(m_settingsWindow);
        shareCommands(m_settingsWindow);
        // The request is forwarded as this object's own signal; the handler in the constructor
        // opens the sheet over the settings window.
        connect(m_settingsWindow, &SettingsWindow::extensionSetupRequested, this, &KestroApp::extensionSetupRequested);
    }
    bringForward(m_settingsWindow);
}

void KestroApp::openAbout()
{
    if (!m_aboutWindow) {
        m_aboutWindow = new AboutWindow(updates(), m_settings);
        m_aboutWindow->setAttribute(Qt::WA_DeleteOnClose);
        shareCommands(m_aboutWindow);
        releaseMemoryWhenGone(m_aboutWindow);
    }
    bringForward(m_aboutWindow);
}

void KestroApp::runStartupTask()
{
    // The inbox is cleaned before anything else; registration is skipped when there is no bundle
    // path.
    BrowserBridge::cleanInbox();
    try {
        if (!m_bundlePath.isEmpty())
            BrowserBridge::registerHost(std::nullopt, m_bundlePath);
    } catch (...) {
        // The connect URL reports a failed registration; at start-up nobody asked.
    }
    AgentBridgeLoop::startOnce(m_manager);
}

QMessageBox *KestroApp::makeAlert(const QString &title, const QString &message)
{
    // The title serves both as window title and as main text; the single button has the reject
    // role, so closing the box counts as pressing it.
    QMessageBox *box = Alert::make(m_mainWindow.get(), QMessageBox::NoIcon, title, title);
    box->setInformativeText(message);
    box->addButton(L10n::tr(u"好"_s), QMessageBox::RejectRole);
    return box;
}

void KestroApp::showInvalidLinkAlert()
{
    // The flag is set even when a box is already open, so repeated invalid links share one box.
    m_invalidBrowserLink = true;
    if (m_invalidLinkAlert)
        return;
    m_invalidLinkAlert = makeAlert(L10n::tr(u"无法添加浏览器链接"_s), L10n::tr(u"请从扩展发送有效的 HTTP 或 HTTPS 网页链接。"_s));
    // A closed box is deleted later; the next invalid link must get a box of its own.
    connect(m_invalidLinkAlert, &QMessageBox::finished, this, [this] {
        m_invalidBrowserLink = false;
        m_invalidLinkAlert = nullptr;
    });
    m_invalidLinkAlert->open();
}

void KestroApp::showConnectionAlert(const QString &message)
{
    // An open box has its text replaced rather than a second box stacked on top, so the latest
    // message wins.
    m_browserConnectionMessage = message;
    if (m_connectionAlert) {
        m_connectionAlert->setInformativeText(message);
        return;
    }
    m_connectionAlert = makeAlert(L10n::tr(u"浏览器连接"_s), message);
    connect(m_connectionAlert, &QMessageBox::finished, this, [this] {
        m_browserConnectionMessage.reset();
        m_connectionAlert = nullptr;
    });
    m_connectionAlert->open();
}

BrowserExtensionSetupDialog *KestroApp::openExtensionSetup(QWidget *parent)
{
    // When a sheet is already open, it is raised and the parent argument is ignored.
    if (m_extensionSetup) {
        m_extensionSetup->raise();
        m_extensionSetup->activateWindow();
        return m_extensionSetup;
    }
    // The installer copies its texts through the system clipboard and is tied to this bundle.
    auto *installer = new BrowserExtensionInstaller(
        [](const QString &text) { Clipboard::setText(text); }, m_bundlePath);
    m_extensionSetup = new BrowserExtensionSetupDialog(installer, parent);
    releaseMemoryWhenGone(m_extensionSetup);
    m_extensionSetup->open();
    return m_extensionSetup;
}

void KestroApp::offerExtensionOnboarding(bool updateFound)
{
    // claim decides whether the onboarding is due, given the update result and whether the bundle
    // sits in an installed location.
    if (ExtensionOnboarding::claim(updateFound, Bundle::isInstalledLocation(m_bundlePath, Paths::home())))
        openExtensionSetup(m_mainWindow.get());
}

MenuBarPanel *KestroApp::menuBarPanel()
{
    return m_tray->panel();
}

void KestroApp::showMenuBarPanel()
{
    m_tray->showPanel();
}

QSystemTrayIcon *KestroApp::trayIcon() const
{
    return m_tray->icon();
}
