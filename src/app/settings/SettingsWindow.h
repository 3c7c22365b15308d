#pragma once

#include <QList>
#include <QWidget>

class AdvancedSettingsTab;
class AgentSettingsTab;
class AppSettings;
class DownloadManager;
class GeneralSettingsTab;
class PostprocessingTab;
class QTabWidget;
class QToolButton;
class SubtitleSettingsTab;
class UpdateManager;
class UpdatesSettingsTab;

// The settings window: six tabs over the preferences, the update check and the agent and
// browser integrations. The shell keeps one instance.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 560;
    static constexpr int height = 470;

    // bundle: the running bundle (agent tab, notices); home: whose agent clients are connected.
    SettingsWindow(AppSettings &settings, DownloadManager &manager, UpdateManager &updates,
                   const QString &bundle, const QString &home, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    // The buttons that switch the tabs, in the same order.
    const QList<QToolButton *> &tabButtons() const { return m_tabButtons; }
    GeneralSettingsTab *generalTab() const { return m_general; }
    AgentSettingsTab *agentTab() const { return m_agent; }
    UpdatesSettingsTab *updatesTab() const { return m_updatesTab; }
    PostprocessingTab *postprocessingTab() const { return m_postprocessing; }
    SubtitleSettingsTab *subtitleTab() const { return m_subtitles; }
    AdvancedSettingsTab *advancedTab() const { return m_advanced; }

Q_SIGNALS:
    // From the advanced tab: the user asked for the browser-extension setup.
    void extensionSetupRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();
    void updateIcons();

    AppSettings &m_settings;
    QTabWidget *m_tabs;
    QList<QToolButton *> m_tabButtons;
    GeneralSettingsTab *m_general;
    AgentSettingsTab *m_agent;
    UpdatesSettingsTab *m_updatesTab;
    PostprocessingTab *m_postprocessing;
    SubtitleSettingsTab *m_subtitles;
    AdvancedSettingsTab *m_advanced;
    QString m_language;
};
