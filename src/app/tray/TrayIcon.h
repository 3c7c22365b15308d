#pragma once

#include <QObject>
#include <QPointer>

class DownloadManager;
class MenuBarPanel;
class QSystemTrayIcon;

// The tray icon and the panel it opens. The icon exists only where the desktop has a tray;
// the panel is made on first use either way. The shell only listens to its requests.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(DownloadManager &manager, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon in the tray when the desktop has one; false when it has none.
    bool showIcon();
    // Null until showIcon() found a tray.
    QSystemTrayIcon *icon() const { return m_icon; }

    MenuBarPanel *panel();
    // Beside the icon (below it in a top panel, above it in a bottom one), always on the screen.
    void showPanel();

Q_SIGNALS:
    void openMainWindowRequested();
    void quitRequested();

private:
    DownloadManager &m_manager;
    QSystemTrayIcon *m_icon = nullptr;
    QPointer<MenuBarPanel> m_panel;
};
