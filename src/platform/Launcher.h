#pragma once

#include "platform/StopCleanup.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

// Hands something to the window application of a bundle, the way the helpers start it:
// BUNDLE/Contents/Linux/Kestro with "--open" and the given arguments, or $KESTRO_OPEN_COMMAND
// with the same arguments when that is set. Only the small helper programs call it.
namespace Launcher {

enum class Outcome { opened, notStarted, failed };

struct Result
{
    Outcome outcome = Outcome::failed;
    QString error; // why the launcher could not be started
};

// Runs the launcher and blocks until it exits. The launcher gets the null device for all
// three standard streams and is killed after `timeoutMs`; only a normal exit with status 0
// counts as opened.
Result open(const QString &bundlePath, const QStringList &arguments, int timeoutMs);

// A launcher started without waiting, for a caller that watches something else meanwhile
// and looks at the launcher between its own waits. A launcher still running when the Run
// goes is killed, and so is one still running when a stop signal ends a program that
// installed StopCleanup.
class Run
{
public:
    Run(const QString &bundlePath, const QStringList &arguments);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Empty once started; otherwise why it could not be.
    const QString &error() const { return m_error; }
    // Whether it has ended (or never started); does not block.
    bool ended();
    // Blocks up to `timeoutMs` for it to end; whether it has.
    bool wait(int timeoutMs);
    // Ends it now, as a launcher that hangs would be.
    void kill();
    // Valid once ended: opened only for a normal exit with status 0.
    Outcome outcome() const { return m_outcome; }

private:
    void finish(Outcome outcome);

    std::unique_ptr<QProcess> m_process;
    std::optional<StopCleanup::Child> m_onStop;
    QString m_error;
    Outcome m_outcome = Outcome::failed;
    bool m_ended = false;
};

// The file whose flock(2) the running instance holds, in the runtime folder.
QString instanceLockPath();
// Whether an instance of the window application runs for this user now: a look at its lock,
// without starting anything (a snapshot; the instance may be just ending).
bool instanceRunning();

} // namespace Launcher
