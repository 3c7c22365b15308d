#pragma once

#include <QString>

// Where this user's files live on Linux (XDG base directories).
namespace Paths {

QString home();
QString dataHome();       // $XDG_DATA_HOME or ~/.local/share
QString configHome();     // $XDG_CONFIG_HOME or ~/.config
// The per-user runtime folder, found as the desktop session defines it: $XDG_RUNTIME_DIR, else
// /run/user/<uid> when it is the user's own folder of mode 0700 (what logind makes), and only
// then a private folder in the temporary directory. Every program of the bundle uses this
// rule, so one started with a short environment still finds the running application.
// $KESTRO_RUN_USER_DIR stands in for /run/user (tests run without a desktop session).
QString runtimeDir();
// Whether `path` is a real directory (no symbolic link) owned by this user with mode 0700.
bool isPrivateUserDirectory(const QString &path);
QString downloadsDir();   // the user's Downloads folder
QString tempDir();        // $TMPDIR or /tmp, read on every call
QString applicationData(); // dataHome()/Kestro

} // namespace Paths
