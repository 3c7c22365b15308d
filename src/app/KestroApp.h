#pragma once

#include "app/launch/InstanceRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class AboutWindow;
class AppClipboard;
class AppSettings;
class BrowserExtensionSetupDialog;
class DownloadManager;
class HistoryStore;
class HistoryWindow;
class MainWindow;
class MenuBarPanel;
class QAction;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QtTranslations;
class SettingsWindow;
class TrayIcon;
class UpdateManager;

// The window application's shell: holds the main window, the one history window and the
// shell's menus, runs the start-up task when the main window shows, and handles the "kestro:"
// URLs that reach the application. Main thread only.
class KestroApp : public QObject
{
    Q_OBJECT

public:
    KestroApp(DownloadManager &manager, AppSettings &settings, HistoryStore &history, QObject *parent = nullptr);
    ~KestroApp() override;

    // The bundle the browser registration names (the running program's by default).
    void setBundlePath(const QString &path) { m_bundlePath = path; }

    // Shows the main window; in the background it does not take the focus.
    void showMainWindow(bool background);
    // A request from a later start of the program: its URLs in order, then the window comes to
    // the front unless the request is for the background.
    void handle(const InstanceRequest &request);
    // One URL opened with the application. Without `background`, a URL that asks for it
    // brings the application to the front.
    void openURL(const QString &url, bool background = false);

    void pasteAndDownload();
    void togglePauseAll();
    // Every quit a person starts (menu, Ctrl+Q, the tray): asks first while downloads or their
    // processing run, since quitting stops them; their partial files stay for the next start.
    void requestQuit();
    // Items that quitting would stop: downloading or processing.
    int runningDownloads() const;
    void openHistory();
    // The single settings and About windows: made on first use, brought forward afterwards.
    void openSettings();
    void openAbout();
    // The update state that the About window, its menu entry, the settings window and the main
    // window's update bar follow; UpdateManager::shared() unless set.
    void setUpdateManager(UpdateManager *updates);
    // Cleans the browser inbox, renews the browser registration and starts answering agents.
    void runStartupTask();
    // Presents the browser-extension setup sheet over the window (one at a time).
    BrowserExtensionSetupDialog *openExtensionSetup(QWidget *parent);
    // After the launch update check: offers the extension setup once, as onboarding.
    void offerExtensionOnboarding(bool updateFound);
    // The tray panel, made on first use; shown beside the tray icon.
    MenuBarPanel *menuBarPanel();
    void showMenuBarPanel();
    // Only when the desktop has a system tray.
    QSystemTrayIcon *trayIcon() const;

    MainWindow &mainWindow() const { return *m_mainWindow; }
    HistoryWindow *historyWindow() const;
    SettingsWindow *settingsWindow() const;
    AboutWindow *aboutWindow() const;
    QAction *settingsAction() const { return m_settingsAction; }
    QAction *aboutAction() const { return m_aboutAction; }
    QAction *pasteAction() const { return m_pasteAction; }
    QAction *pauseAction() const { return m_pauseAction; }
    QAction *historyAction() const { return m_historyAction; }
    QAction *quitAction() const { return m_quitAction; }
    // The commands of the menu bar whose keys every window of the application answers.
    QList<QAction *> commands() const;
    // A menu title with its Alt letter underlined.
    static QString withMnemonic(const QString &title, QChar letter);
    QMenu *viewMenu() const { return m_viewMenu; }
    // The question before quitting while downloads run; null while none is open.
    QMessageBox *quitQuestion() const;

    // The alerts' state; each alert is shown while its state is set and clears it when closed.
    bool invalidBrowserLink() const { return m_invalidBrowserLink; }
    std::optional<QString> browserConnectionMessage() const { return m_browserConnectionMessage; }
    QMessageBox *invalidLinkAlert() const;
    QMessageBox *connectionAlert() const;
    // The question before an extension other than the bundled one is allowed to connect;
    // null while none is open.
    QMessageBox *connectQuestion() const;

    // How often the application was brought to the front.
    int activations() const { return m_activations; }

    TrayIcon &tray() const { return *m_tray; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The settings window asked for the browser-extension setup.
    void extensionSetupRequested();
    // Quitting was decided (asked and confirmed, or nothing ran); the program ends its loop.
    void quitting();

private:
    void buildMenus();
    void shareCommands(QWidget *window) const;
    void updateAboutTitle();
    static void bringForward(QWidget *window);
    void releaseMemoryWhenGone(QObject *window);
    UpdateManager &updates();
    void translateMenus();
    void updatePauseTitle();
    void activate();
    void showInvalidLinkAlert();
    void showConnectionAlert(const QString &message);
    void askToConnect(const QString &extensionID, bool background);
    QMessageBox *makeAlert(const QString &title, const QString &message);

    DownloadManager &m_manager;
    AppSettings &m_settings;
    HistoryStore &m_history;
    QString m_bundlePath;
    // The download folder whose interrupted downloads were last listed.
    QString m_interruptedFolder;
    std::unique_ptr<AppClipboard> m_clipboard;
    std::unique_ptr<MainWindow> m_mainWindow;
    QPointer<HistoryWindow> m_historyWindow;
    QPointer<BrowserExtensionSetupDialog> m_extensionSetup;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<QtTranslations> m_qtTranslations;
    QPointer<SettingsWindow> m_settingsWindow;
    QPointer<AboutWindow> m_aboutWindow;
    QPointer<UpdateManager> m_updates;

    QMenu *m_editMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_windowMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_pasteAction = nullptr;
    QAction *m_addAction = nullptr;
    QAction *m_clearAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_historyAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_quitAction = nullptr;
    QPointer<QMessageBox> m_quitQuestion;

    bool m_invalidBrowserLink = false;
    std::optional<QString> m_browserConnectionMessage;
    QPointer<QMessageBox> m_invalidLinkAlert;
    QPointer<QMessageBox> m_connectionAlert;
    QPointer<QMessageBox> m_connectQuestion;
    int m_activations = 0;
};
