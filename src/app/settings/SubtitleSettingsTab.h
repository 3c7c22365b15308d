/*
 * Declares the subtitle tab, which writes to AppSettings held by reference and is redrawn by
 * retranslate after a language change and by refresh after the stored preferences change.
 */
#pragma once

#include <QWidget>

class AppSettings;
class QCheckBox;
class QLabel;
class QLineEdit;

// Whether subtitles are fetched, and in which languages.
class SubtitleSettingsTab : public QWidget
{
    Q_OBJECT

public:
    explicit SubtitleSettingsTab(AppSettings &settings, QWidget *parent = nullptr);

    void retranslate();
    void refresh();

    QCheckBox *subtitlesBox() const { return m_subtitles; }
    QLineEdit *languagesField() const { return m_languages; }

private:
    AppSettings &m_settings;
    QCheckBox *m_subtitles;
    QLabel *m_languagesTitle;
    QLineEdit *m_languages;
    QLabel *m_caption;
};
