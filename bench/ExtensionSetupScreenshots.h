#pragma once

#include <QString>

class AppSettings;
class DownloadManager;

// Pictures of the tray panel (empty and with ten downloads) and of the browser-extension setup
// sheet (two fake browsers, and none) into `directory`. Leaves the queue empty.
bool saveExtensionSetupScreenshots(DownloadManager &manager, AppSettings &settings, const QString &directory);
