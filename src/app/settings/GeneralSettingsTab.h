#pragma once

#include "app/about/ThirdPartyNoticesDialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

class AppSettings;
class ElidedLabel;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class SettingsStepper;

// Language, open-source notices, download folder, player, quality, concurrency, clipboard watch
// and notifications. Every control writes its preference at once.
class GeneralSettingsTab : public QWidget
{
    Q_OBJECT

public:
    // noticesFolder: the bundle's Resources/ThirdParty folder.
    GeneralSettingsTab(AppSettings &settings, const QString &noticesFolder, QWidget *parent = nullptr);

    void retranslate();
    // Shows the preferences as they are stored now.
    void refresh();

    void chooseFolder();
    void choosePlayer();
    void showNotices();

    // What the player row shows for a stored player path: the default player's text when
    // empty, else the desktop entry's Name (untranslated key) when it has one, else the file
    // name without its extension.
    static QString playerName(const QString &path);
    // A desktop entry or an executable file; other choices are ignored.
    static bool isPlayer(const QString &path);

    QComboBox *languageBox() const { return m_language; }
    QComboBox *qualityBox() const { return m_quality; }
    SettingsStepper *concurrentStepper() const { return m_concurrent; }
    SettingsStepper *fragmentsStepper() const { return m_fragments; }
    QLabel *playerLabel() const { return m_player; }
    QPushButton *resetPlayerButton() const { return m_resetPlayer; }
    ElidedLabel *folderLabel() const { return m_folder; }
    QCheckBox *clipboardBox() const { return m_clipboard; }
    QCheckBox *notificationsBox() const { return m_notifications; }
    QFileDialog *openDialog() const { return m_dialog; }
    ThirdPartyNoticesDialog *noticesDialog() const { return m_notices; }

private:
    void fillQualities();
    QFileDialog *makeDialog();

    AppSettings &m_settings;
    QString m_noticesFolder;
    QGroupBox *m_languageGroup;
    QGroupBox *m_filesGroup;
    QGroupBox *m_downloadsGroup;
    QFormLayout *m_languageForm;
    QFormLayout *m_filesForm;
    QFormLayout *m_downloadsForm;
    QLabel *m_languageTitle;
    QLabel *m_folderTitle;
    QLabel *m_playerTitle;
    QLabel *m_qualityTitle;
    QComboBox *m_language;
    QPushButton *m_licenses;
    ElidedLabel *m_folder;
    QPushButton *m_chooseFolder;
    QLabel *m_player;
    QPushButton *m_choosePlayer;
    QPushButton *m_resetPlayer;
    QLabel *m_playerCaption;
    QComboBox *m_quality;
    SettingsStepper *m_concurrent;
    SettingsStepper *m_fragments;
    QLabel *m_fragmentsCaption;
    QCheckBox *m_clipboard;
    QCheckBox *m_notifications;
    QPointer<QFileDialog> m_dialog;
    QPointer<ThirdPartyNoticesDialog> m_notices;
};
