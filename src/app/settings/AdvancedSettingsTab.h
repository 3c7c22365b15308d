#pragma once

#include <QWidget>

class AppSettings;
class DownloadManager;
class QCheckBox;
class QLabel;
class QPushButton;

// Browser-session reuse, the way to the browser-extension setup, and the engine's state.
class AdvancedSettingsTab : public QWidget
{
    Q_OBJECT

public:
    AdvancedSettingsTab(AppSettings &settings, DownloadManager &manager, QWidget *parent = nullptr);

    void retranslate();
    void refresh();

    // The engine row's text for the manager's state now.
    static QString engineState(const DownloadManager &manager);

    QCheckBox *sessionBox() const { return m_session; }
    QPushButton *extensionButton() const { return m_extension; }
    QLabel *engineLabel() const { return m_engine; }

Q_SIGNALS:
    // The user asked for the browser-extension setup.
    void extensionSetupRequested();

private:
    AppSettings &m_settings;
    DownloadManager &m_manager;
    QCheckBox *m_session;
    QPushButton *m_extension;
    QLabel *m_extensionCaption;
    QLabel *m_engineTitle;
    QLabel *m_engine;
};
