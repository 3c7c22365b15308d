#include "KestroApp.h"

#include "agents/AgentBridge.h"
#include "app/about/AboutWindow.h"
#include "app/common/AppClipboard.h"
#include "app/extension/BrowserExtensionInstaller.h"
#include "app/extension/BrowserExtensionSetupDialog.h"
#include "app/extension/ExtensionOnboarding.h"
#include "app/launch/ExternalUrlHandler.h"
#include "app/history/HistoryWindow.h"
#include "app/MainWindow.h"
#include "app/tray/MenuBarPanel.h"
#include "app/common/SymbolIcon.h"
#include "app/settings/SettingsWindow.h"
#include "platform/Bundle.h"
#include "platform/FreedMemory.h"
#include "platform/Paths.h"
#include "queue/DownloadManager.h"
#include "shared/BrowserBridge.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "updates/UpdateManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

KestroApp::KestroApp(DownloadManager &manager, AppSettings &settings, HistoryStore &history, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_history(history)
    , m_bundlePath(Bundle::main().path())
    , m_clipboard(std::make_unique<AppClipboard>())
    , m_mainWindow(std::make_unique<MainWindow>(manager, settings, history))
{
    m_manager.setClipboard(m_clipboard.get());
    buildMenus();
    connect(m_mainWindow.get(), &MainWindow::shown, this, &KestroApp::runStartupTask);
    connect(m_mainWindow.get(), &MainWindow::historyRequested, this, &KestroApp::openHistory);
    connect(m_mainWindow.get(), &MainWindow::launchCheckFinished, this, &KestroApp::offerExtensionOnboarding);
    // Without a tray (offscreen, some desktops) there is simply no panel.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        createTrayIcon();
    // Queued: observers hear of a change before the store holds the new language.
    connect(&m_settings, &AppSettings::changed, this, &KestroApp::translateMenus, Qt::QueuedConnection);
    // The settings window's extension button opens the setup sheet over that window.
    connect(this, &KestroApp::extensionSetupRequested, this, [this] {
        openExtensionSetup(m_settingsWindow ? static_cast<QWidget *>(m_settingsWindow.data()) : m_mainWindow.get());
    });
}

KestroApp::~KestroApp()
{
    m_manager.setClipboardWatch(false);
    m_manager.setClipboard(nullptr);
    delete m_historyWindow;
    delete m_panel;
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
    if (!m_updates) {
        m_updates = &UpdateManager::shared();
        connect(m_updates, &UpdateManager::changed, this, &KestroApp::updateAboutTitle);
    }
    return *m_updates;
}

void KestroApp::setUpdateManager(UpdateManager *updates)
{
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

void KestroApp::buildMenus()
{
    QMenuBar *bar = m_mainWindow->menuBar();
    m_editMenu = bar->addMenu(QString());
    m_pasteAction = m_editMenu->addAction(QString(), this, &KestroApp::pasteAndDownload);
    m_pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    m_editMenu->addSeparator();
    m_settingsAction = m_editMenu->addAction(QString(), this, &KestroApp::openSettings);
    // Desktops without a Preferences binding get the common Ctrl+, instead of no key at all.
    QList<QKeySequence> preferences = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (preferences.isEmpty())
        preferences.append(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setShortcuts(preferences);
    m_settingsAction->setMenuRole(QAction::PreferencesRole);

    m_viewMenu = bar->addMenu(QString());
    m_pauseAction = m_viewMenu->addAction(QString(), this, &KestroApp::togglePauseAll);
    m_pauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(m_viewMenu, &QMenu::aboutToShow, this, &KestroApp::updatePauseTitle);

    m_windowMenu = bar->addMenu(QString());
    m_historyAction = m_windowMenu->addAction(QString(), this, &KestroApp::openHistory);
    m_historyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));

    m_helpMenu = bar->addMenu(QString());
    m_aboutAction = m_helpMenu->addAction(QString(), this, &KestroApp::openAbout);
    m_aboutAction->setMenuRole(QAction::AboutRole);
    translateMenus();
}

void KestroApp::translateMenus()
{
    m_editMenu->setTitle(L10n::tr(u"编辑"_s));
    m_viewMenu->setTitle(L10n::tr(u"显示"_s));
    m_windowMenu->setTitle(L10n::tr(u"窗口"_s));
    m_pasteAction->setText(L10n::tr(u"粘贴链接并下载"_s));
    m_historyAction->setText(L10n::tr(u"历史记录"_s));
    m_helpMenu->setTitle(L10n::tr(u"帮助"_s));
    m_settingsAction->setText(L10n::tr(u"设置…"_s));
    updatePauseTitle();
    updateAboutTitle();
}

void KestroApp::updateAboutTitle()
{
    if (!m_aboutAction)
        return;
    const bool available = updates().compatible().has_value();
    m_aboutAction->setText(available ? L10n::tr(u"关于 Brisvane Download（有更新）"_s) : L10n::tr(u"关于 Brisvane Download"_s));
}

void KestroApp::updatePauseTitle()
{
    m_pauseAction->setText(m_manager.isPaused() ? L10n::tr(u"全部继续"_s) : L10n::tr(u"全部暂停"_s));
}

void KestroApp::showMainWindow(bool background)
{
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
    ++m_activations;
    m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void KestroApp::handle(const InstanceRequest &request)
{
    for (const QString &url : request.urls)
        openURL(url, request.background);
    // A start without links only asks for the window.
    if (request.urls.isEmpty() && !request.background)
        activate();
}

void KestroApp::openURL(const QString &url, bool background)
{
    const ExternalUrlHandler::Outcome outcome = ExternalUrlHandler::handle(url, m_manager, m_bundlePath, BrowserBridge::inbox());
    if (outcome.invalidLink)
        showInvalidLinkAlert();
    if (outcome.connectionMessage)
        showConnectionAlert(*outcome.connectionMessage);
    if (outcome.activate && !background)
        activate();
}

void KestroApp::pasteAndDownload()
{
    const std::optional<QString> text = m_clipboard->text();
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

void KestroApp::openHistory()
{
    if (!m_historyWindow) {
        m_historyWindow = new HistoryWindow(m_manager, m_settings, m_history);
        m_historyWindow->setAttribute(Qt::WA_DeleteOnClose);
        releaseMemoryWhenGone(m_historyWindow);
        m_historyWindow->addAction(m_historyAction);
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
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void KestroApp::openSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(m_settings, m_manager, updates(), m_bundlePath, Paths::home());
        m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
        releaseMemoryWhenGone(m_settingsWindow);
        m_settingsWindow->addAction(m_settingsAction);
        connect(m_settingsWindow, &SettingsWindow::extensionSetupRequested, this, &KestroApp::extensionSetupRequested);
    }
    bringForward(m_settingsWindow);
}

void KestroApp::openAbout()
{
    if (!m_aboutWindow) {
        m_aboutWindow = new AboutWindow(updates(), m_settings);
        m_aboutWindow->setAttribute(Qt::WA_DeleteOnClose);
        releaseMemoryWhenGone(m_aboutWindow);
    }
    bringForward(m_aboutWindow);
}

void KestroApp::runStartupTask()
{
    BrowserBridge::cleanInbox();
    try {
        if (!m_bundlePath.isEmpty())
            BrowserBridge::registerHost(std::nullopt, m_bundlePath);
    } catch (...) {
        // The connect URL reports a failed registration; at start-up nobody asked.
    }
    AgentBridge::start(m_manager);
}

QMessageBox *KestroApp::makeAlert(const QString &title, const QString &message)
{
    auto *box = new QMessageBox(m_mainWindow.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(L10n::tr(u"好"_s), QMessageBox::RejectRole);
    return box;
}

void KestroApp::showInvalidLinkAlert()
{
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
    if (m_extensionSetup) {
        m_extensionSetup->raise();
        m_extensionSetup->activateWindow();
        return m_extensionSetup;
    }
    auto *installer = new BrowserExtensionInstaller(
        [](const QString &text) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        },
        m_bundlePath);
    m_extensionSetup = new BrowserExtensionSetupDialog(installer, parent);
    releaseMemoryWhenGone(m_extensionSetup);
    m_extensionSetup->open();
    return m_extensionSetup;
}

void KestroApp::offerExtensionOnboarding(bool updateFound)
{
    if (ExtensionOnboarding::claim(updateFound, Bundle::isInstalledLocation(m_bundlePath, Paths::home())))
        openExtensionSetup(m_mainWindow.get());
}

void KestroApp::createTrayIcon()
{
    m_tray = new QSystemTrayIcon(SymbolIcon::icon(u"arrow.down.circle"_s, QApplication::palette()), this);
    m_tray->setToolTip(u"Brisvane Download"_s);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showMenuBarPanel();
    });
    m_tray->show();
    // The tray keeps the application reachable after its window is closed, as "退出" ends it.
    QApplication::setQuitOnLastWindowClosed(false);
}

MenuBarPanel *KestroApp::menuBarPanel()
{
    if (!m_panel) {
        m_panel = new MenuBarPanel(m_manager);
        connect(m_panel, &MenuBarPanel::openMainWindowRequested, this, &KestroApp::activate);
        connect(m_panel, &MenuBarPanel::quitRequested, this, [] { QCoreApplication::quit(); });
    }
    return m_panel;
}

void KestroApp::showMenuBarPanel()
{
    MenuBarPanel *panel = menuBarPanel();
    panel->refresh();
    const QSize size = panel->sizeHint();
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    const QPoint anchor = icon.isValid() ? icon.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, size);
    // Below an icon in a top panel, above one in a bottom panel, always on the screen.
    const bool below = anchor.y() < area.center().y();
    const QRect edge = icon.isValid() ? icon : QRect(anchor, QSize(1, 1));
    int x = anchor.x() - size.width() / 2;
    int y = below ? edge.bottom() + 4 : edge.top() - 4 - size.height();
    x = qBound(area.left(), x, qMax(area.left(), area.right() + 1 - size.width()));
    y = qBound(area.top(), y, qMax(area.top(), area.bottom() + 1 - size.height()));
    panel->move(x, y);
    panel->show();
    panel->activateWindow();
}
