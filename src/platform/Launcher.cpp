#include "Launcher.h"

#include "Paths.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Launcher {

Run::Run(const QString &bundlePath, const QStringList &arguments)
{
    QString program = qEnvironmentVariable("KESTRO_OPEN_COMMAND");
    if (program.isEmpty()) {
        if (bundlePath.isEmpty()) {
            m_error = u"The application bundle was not found."_s;
            m_ended = true;
            m_outcome = Outcome::notStarted;
            return;
        }
        program = bundlePath + u"/Contents/Linux/Kestro"_s;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(program);
    m_process->setArguments(QStringList{u"--open"_s} + arguments);
    // The caller's pipes belong to its peer; the launcher gets neither them nor a place to write.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // A stop signal after the start but before the clean-up knows the child would leave it
    // running: the signals wait meanwhile, and the child itself starts with the mask as it was.
    const StopCleanup::Deferred deferred;
    const sigset_t mask = deferred.previous();
    m_process->setChildProcessModifier([mask] { ::sigprocmask(SIG_SETMASK, &mask, nullptr); });
    m_process->start();
    if (!m_process->waitForStarted(-1)) {
        m_error = m_process->errorString();
        m_ended = true;
        m_outcome = Outcome::notStarted;
        m_process.reset();
        return;
    }
    m_onStop.emplace(m_process->processId());
}

Run::~Run()
{
    if (!ended())
        kill();
}

bool Run::ended()
{
    if (m_ended)
        return true;
    // Without an event loop the process state is only brought up to date by a wait; a wait
    // of no time looks once.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(0))
        return false;
    finish(m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0 ? Outcome::opened
                                                                                         : Outcome::failed);
    return true;
}

bool Run::wait(int timeoutMs)
{
    if (m_ended)
        return true;
    m_process->waitForFinished(timeoutMs);
    return ended();
}

void Run::kill()
{
    if (m_ended)
        return;
    m_process->kill();
    m_process->waitForFinished(-1);
    finish(Outcome::failed);
}

void Run::finish(Outcome outcome)
{
    m_ended = true;
    m_outcome = outcome;
    m_onStop.reset();
}

Result open(const QString &bundlePath, const QStringList &arguments, int timeoutMs)
{
    Run run(bundlePath, arguments);
    if (!run.error().isEmpty())
        return {Outcome::notStarted, run.error()};
    // A launcher that hangs must not keep the caller waiting forever.
    if (!run.wait(timeoutMs))
        run.kill();
    return {run.outcome(), {}};
}

QString instanceLockPath()
{
    return Paths::runtimeDir() + u"/brisvane-download.lock"_s;
}

bool instanceRunning()
{
    // Opened for reading and never created: looking must leave nothing behind.
    const int fd = ::open(QFile::encodeName(instanceLockPath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace Launcher
