#pragma once

#include <QString>

class AppSettings;
class DownloadManager;

// Pictures of the settings tabs (zh-Hans and English), the About window with and without an
// update, and the open-source notices sheet of the running bundle.
bool saveSettingsScreenshots(DownloadManager &manager, AppSettings &settings, const QString &directory);
