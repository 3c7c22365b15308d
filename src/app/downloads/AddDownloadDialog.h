#pragma once

#include "shared/BrowserDownloadLink.h"

#include <QDialog>
#include <QHash>

class AppSettings;
class DownloadManager;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

// The sheet for typing or pasting links, one per line, with the quality to use. The chosen
// quality becomes the default for later downloads.
class AddDownloadDialog : public QDialog
{
    Q_OBJECT

public:
    AddDownloadDialog(DownloadManager &manager, AppSettings &settings, QWidget *parent);

    // Lines that, trimmed of spaces and tabs, start with "http".
    static int urlCount(const QString &text);

    QString text() const;
    void setText(const QString &text);
    int quality() const { return m_quality; }
    void setQuality(int quality);
    bool canStart() const;

    void fillFromClipboard();
    void startDownload();
    // A link handed over from outside, put on a line of its own after what is there. Started
    // unchanged, it keeps the referer, user agent and title it came with.
    void offerLink(const BrowserDownloadLink::Request &link);

private:
    void updateEnabled();
    void fillEditor(const QString &text);

    DownloadManager &m_manager;
    AppSettings &m_settings;
    QPlainTextEdit *m_editor;
    QComboBox *m_qualities;
    QPushButton *m_start;
    int m_quality = 1080;
    // The offered links by their line text.
    QHash<QString, BrowserDownloadLink::Request> m_offered;
};
