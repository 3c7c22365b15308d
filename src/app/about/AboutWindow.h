/*
 * Declares the About window. It holds references to the update manager and settings and owns its
 * child widgets through Qt parenting. The getters expose those children, while retranslate and
 * refresh stay private and run from the constructor, signals and events.
 */
#pragma once

#include <QWidget>

class AppSettings;
class BusyIndicator;
class QLabel;
class QPushButton;
class UpdateManager;

// The single-instance About window: icon, name, version and the update state and actions.
// Showing it runs the at-most-daily update check.
class AboutWindow : public QWidget
{
    Q_OBJECT

public:
    AboutWindow(UpdateManager &updates, AppSettings &settings, QWidget *parent = nullptr);

    QLabel *iconLabel() const { return m_icon; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *updateLabel() const { return m_update; }
    QPushButton *downloadButton() const { return m_download; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *checkButton() const { return m_check; }
    BusyIndicator *busyIndicator() const { return m_busy; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();

    // Not owned: the manager and settings must outlive the window, whose connections and lambdas
    // use them.
    UpdateManager &m_updates;
    AppSettings &m_settings;
    // The language the texts were last translated into, compared against the settings on each
    // change.
    QString m_language;
    QLabel *m_icon;
    QLabel *m_name;
    QLabel *m_versionTitle;
    QLabel *m_version;
    QWidget *m_updateRow;
    QLabel *m_updateIcon;
    QLabel *m_update;
    QPushButton *m_download;
    QLabel *m_status;
    QPushButton *m_check;
    BusyIndicator *m_busy;
};
