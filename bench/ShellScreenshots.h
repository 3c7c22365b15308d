#pragma once

#include <QString>

class AppSettings;
class DownloadManager;
class HistoryStore;
class MainWindow;

// The quit question, a card's context menu, an alert and the tray panel beside a tray at the
// right edge, in both languages. The queue holds downloads in every state already.
bool saveShellScreenshots(DownloadManager &manager, AppSettings &settings, HistoryStore &history, MainWindow &window,
                          const QString &directory);
