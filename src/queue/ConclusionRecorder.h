#pragma once

#include <QObject>

class AppSettings;
class DownloadItem;
class HistoryStore;

// Listens to items reaching their end: a finished download goes into the history and, when
// the user wants it, a notification says so. Failures are left to the list.
class ConclusionRecorder : public QObject
{
    Q_OBJECT

public:
    ConclusionRecorder(HistoryStore &history, AppSettings &settings, QObject *parent = nullptr);

    void concluded(DownloadItem *item);

private:
    HistoryStore &m_history;
    AppSettings &m_settings;
};
