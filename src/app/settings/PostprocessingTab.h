/*
 * Declares the post-processing tab, which writes to AppSettings held by reference; its owner calls
 * retranslate after a language change and refresh after stored preferences change, and the
 * accessors give outside code the three controls.
 */
#pragma once

#include <QWidget>

class AppSettings;
class QCheckBox;
class QComboBox;
class QLabel;

// What happens to a finished download: container, audio format, embedded metadata.
class PostprocessingTab : public QWidget
{
    Q_OBJECT

public:
    explicit PostprocessingTab(AppSettings &settings, QWidget *parent = nullptr);

    void retranslate();
    void refresh();

    QComboBox *postprocessingBox() const { return m_postprocessing; }
    QComboBox *audioFormatBox() const { return m_audioFormat; }
    QCheckBox *metadataBox() const { return m_metadata; }

private:
    AppSettings &m_settings;
    QLabel *m_postprocessingTitle;
    QLabel *m_audioFormatTitle;
    QComboBox *m_postprocessing;
    QComboBox *m_audioFormat;
    QCheckBox *m_metadata;
};
