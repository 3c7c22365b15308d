/*
 * Declares the updates tab, which reads everything it shows from an UpdateManager held by
 * reference and redraws on that manager's changed signal. The accessors give outside code its
 * buttons, labels and busy indicator, and the tab holds no update data of its own.
 */
#pragma once

#include <QWidget>

class BusyIndicator;
class QLabel;
class QPushButton;
class UpdateManager;

// The running version, the hand-started update check and the download of a newer release.
class UpdatesSettingsTab : public QWidget
{
    Q_OBJECT

public:
    explicit UpdatesSettingsTab(UpdateManager &updates, QWidget *parent = nullptr);

    void retranslate();
    void refresh();

    QPushButton *checkButton() const { return m_check; }
    QPushButton *downloadButton() const { return m_download; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *notesLabel() const { return m_notes; }
    BusyIndicator *busyIndicator() const { return m_busy; }

private:
    UpdateManager &m_updates;
    QLabel *m_versionTitle;
    QLabel *m_version;
    QPushButton *m_check;
    BusyIndicator *m_busy;
    QLabel *m_status;
    QLabel *m_notes;
    QPushButton *m_download;
    QLabel *m_caption;
};
