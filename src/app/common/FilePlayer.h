#pragma once

#include <QString>

class AppSettings;
class QWidget;

// Opens a finished file in the player the settings name; when that fails (the file is gone, no
// player starts) the user gets the reason in an alert over parent.
namespace FilePlayer {

void play(AppSettings &settings, const QString &path, QWidget *parent);

} // namespace FilePlayer
