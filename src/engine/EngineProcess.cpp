/*
 * Runs one engine child in a process group of its own and routes its output. A caller configures
 * it first: collecting mode buffers standard output up to a limit and keeps a tail of standard
 * error, while handler mode splits lines into progress updates and log lines, through an optional
 * filter. In collecting mode a final token line marks the child as parked. resume then clears the
 * collected state, switches to handler mode and sends one request line on standard input. The
 * static stop, killNow and waitForExit act on a process whatever its owner, signalling the whole
 * group when the child leads it.
 */
#include "EngineProcess.h"

#include "engine/RunResult.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Grace between SIGTERM and SIGKILL in stop.
constexpr int forcedKillDelayMs = 1000;
// waitForExit probes every 20 ms for at most 2000 ms, so about 100 probes at most.
constexpr int groupWaitMs = 2000;
constexpr int groupProbeIntervalMs = 20;

// Signal 0 with a negative pid sends nothing. It succeeds while any member of the group remains
// and can be signalled.
bool groupExists(qint64 pid)
{
    return ::kill(-static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

EngineProcess::EngineProcess(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment, QObject *parent)
    : QObject(parent)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    // Taken before the fork: inside the modifier getpid would return the child's own id.
    const pid_t frontEnd = ::getpid();
    // Runs in the child before exec. setpgid(0, 0) makes the child lead a group whose id is its
    // pid, so grandchildren can be reached through -pid.
    m_process.setChildProcessModifier([frontEnd] {
        ::setpgid(0, 0);
        // A front end killed outright must not leave its engine running; a parent that died
        // before the request took effect has already been replaced.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != frontEnd)
            ::raise(SIGKILL);
    });
    // false keeps an unfinished last line buffered until more data or the end arrives.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(false); });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { readStandardError(false); });
    connect(&m_process, &QProcess::finished, this, &EngineProcess::handleFinished);
}

EngineProcess::~EngineProcess()
{
    // QProcess would kill and wait for a child still running; make sure nothing blocks.
    if (m_process.state() != QProcess::NotRunning) {
        if (m_pid > 0)
            ::kill(-static_cast<pid_t>(m_pid), SIGKILL);
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void EngineProcess::setCollecting(bool discardStandardError, qsizetype outputLimit)
{
    // A limit of zero or less means no limit.
    m_collecting = true;
    m_outputLimit = outputLimit;
    if (discardStandardError)
        m_process.setStandardErrorFile(QProcess::nullDevice());
}

QByteArray EngineProcess::collectedStandardError() const
{
    return m_collectedErrorLines.join(u'\n').toUtf8();
}

void EngineProcess::setSessionFiles(std::shared_ptr<SessionFiles> files)
{
    m_sessionFiles = std::move(files);
}

void EngineProcess::setLineFilter(std::function<QString(const QString &)> filter)
{
    m_lineFilter = std::move(filter);
}

void EngineProcess::setHandlers(ProgressHandler onProgress, LogHandler onLog)
{
    m_onProgress = std::move(onProgress);
    m_onLog = std::move(onLog);
}

void EngineProcess::start(QObject *context, std::function<void(const QString &error)> done)
{
    // Connected before the caller's report, so with direct delivery m_pid and session tracking are
    // set before done runs.
    connect(&m_process, &QProcess::started, this, [this] {
        m_pid = m_process.processId();
        if (m_sessionFiles)
            m_sessionFiles->track(m_pid);
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            m_sessionFiles.reset();
    });

    // Exactly one of started or a start error reaches the caller.
    auto reported = std::make_shared<bool>(false);
    auto report = [reported, done = std::move(done)](const QString &error) {
        if (*reported)
            return;
        *reported = true;
        done(error);
    };
    // Receivers are the caller's context, so a destroyed context drops the callback.
    connect(&m_process, &QProcess::started, context, [report] { report(QString()); });
    connect(&m_process, &QProcess::errorOccurred, context, [this, report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            report(m_process.errorString());
    });
    // Only a child that may be continued gets a standard input to wait on.
    m_process.start(m_continuationToken.isEmpty() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
}

bool EngineProcess::resume(const QByteArray &request)
{
    if (!m_parked || !isRunning())
        return false;
    m_parked = false;
    // Output now goes to the handlers. The exit code of 0 set at parking is undone until the real
    // exit.
    m_collecting = false;
    m_collectedOutput.clear();
    m_collectedErrorLines.clear();
    m_exitCode = -1;
    const bool written = m_process.write(request) == request.size();
    // The driver reads exactly one line; closing gives it end of input. A short write returns
    // false.
    m_process.closeWriteChannel();
    return written;
}

void EngineProcess::noticeParking()
{
    // The token is random and the engine's JSON is a single line, so only the driver can
    // write this last line.
    const QByteArray line = m_continuationToken + '\n';
    if (m_continuationToken.isEmpty() || m_parked || !m_collectedOutput.endsWith(line))
        return;
    // For output "{...}\nT\n" with token "T", start is the index of "T", which follows a newline,
    // so the output is cut back to "{...}\n". In "xT\n" the token follows "x" and is not accepted.
    const qsizetype start = m_collectedOutput.size() - line.size();
    if (start > 0 && m_collectedOutput.at(start - 1) != '\n')
        return;
    m_collectedOutput.truncate(start);
    m_parked = true;
    // The driver prints the token only after a zero status.
    m_exitCode = 0;
    Q_EMIT parked();
}

bool EngineProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString EngineProcess::filtered(const QString &line) const
{
    return m_lineFilter ? m_lineFilter(line) : line;
}

void EngineProcess::readStandardOutput(bool endOfFile)
{
    if (m_collecting) {
        // Read even when nothing more is kept, so that the child's output never piles up here.
        const QByteArray data = m_process.readAllStandardOutput();
        if (m_overflowed)
            return;
        // Written as a subtraction so the sizes cannot overflow. With limit 100, 90 kept and 11
        // arriving, the buffer is dropped, and the signal fires only once because m_overflowed
        // stays set.
        if (m_outputLimit > 0 && data.size() > m_outputLimit - m_collectedOutput.size()) {
            m_overflowed = true;
            m_collectedOutput = QByteArray();
            Q_EMIT outputOverflowed();
            return;
        }
        m_collectedOutput += data;
        // Checked after each chunk: once the token is out, the driver blocks on its input, so no
        // exit would ever trigger a check.
        noticeParking();
        return;
    }
    const QStringList lines = m_standardOutput.append(m_process.readAllStandardOutput(), endOfFile);
    for (const QString &line : lines) {
        // Progress lines go only to the progress handler, never to the log.
        if (const std::optional<YtDlpProgress> progress = YtDlpProgress::parse(line)) {
            if (m_onProgress)
                m_onProgress(*progress);
        } else if (m_onLog) {
            m_onLog(filtered(line));
        }
    }
}

void EngineProcess::readStandardError(bool endOfFile)
{
    if (m_collecting) {
        for (QString &line : m_standardError.append(m_process.readAllStandardError(), endOfFile)) {
            m_collectedErrorLines.append(std::move(line));
            // Keeps at most RunResult::tailLines lines, dropping the oldest.
            if (m_collectedErrorLines.size() > RunResult::tailLines)
                m_collectedErrorLines.removeFirst();
        }
        return;
    }
    const QStringList lines = m_standardError.append(m_process.readAllStandardError(), endOfFile);
    for (const QString &line : lines) {
        if (m_onLog)
            m_onLog(u"ERR: "_s + filtered(line));
    }
}

void EngineProcess::handleFinished(int exitCode, QProcess::ExitStatus status)
{
    // endOfFile flushes a last line without a newline before exited is emitted.
    readStandardOutput(true);
    readStandardError(true);
    m_sessionFiles.reset();
    m_parked = false;
    m_exitCode = exitCode;
    m_crashed = status == QProcess::CrashExit;
    m_exited = true;
    Q_EMIT exited();
}

void EngineProcess::stop(EngineProcess *process)
{
    if (!process || !process->isRunning() || process->m_pid <= 0)
        return;
    const pid_t pid = static_cast<pid_t>(process->m_pid);
    // True when setpgid took effect. Otherwise only the child itself is signalled.
    const bool leadsGroup = ::getpgid(pid) == pid;
    if (leadsGroup)
        ::kill(-pid, SIGTERM);
    else
        process->m_process.terminate();

    // The process may be deleted within the second, since discard deletes it on exit. The group
    // path needs only the pid.
    QPointer<EngineProcess> guard(process);
    QTimer::singleShot(forcedKillDelayMs, QCoreApplication::instance(), [guard, pid, leadsGroup] {
        if (leadsGroup) {
            if (groupExists(pid))
                ::kill(-pid, SIGKILL);
        } else if (guard && guard->isRunning()) {
            ::kill(pid, SIGKILL);
        }
    });
}

void EngineProcess::killNow(EngineProcess *process)
{
    if (!process || !process->isRunning() || process->m_pid <= 0)
        return;
    const pid_t pid = static_cast<pid_t>(process->m_pid);
    // Same group choice as stop, without a grace period.
    if (::getpgid(pid) == pid)
        ::kill(-pid, SIGKILL);
    else
        ::kill(pid, SIGKILL);
}

void EngineProcess::waitForExit(EngineProcess *process, bool stopped, QObject *context, std::function<void()> done)
{
    // Captured by value, so the later group wait never touches the process object.
    const qint64 pid = process->m_pid;
    auto afterExit = [pid, stopped, context, done = std::move(done)] {
        // Other group members may outlive the child after a stop, so only then is the group waited
        // for.
        if (!stopped || pid <= 0 || !groupExists(pid)) {
            done();
            return;
        }
        // Poll the group until it is gone or two seconds have passed.
        const QDeadlineTimer deadline(groupWaitMs);
        // Parented to the context, so the timer goes away with it.
        auto timer = new QTimer(context);
        timer->setInterval(groupProbeIntervalMs);
        connect(timer, &QTimer::timeout, context, [timer, pid, deadline, done] {
            if (groupExists(pid) && !deadline.hasExpired())
                return;
            timer->stop();
            timer->deleteLater();
            done();
        });
        timer->start();
    };
    // A child that exited, or never got a pid and is not running, gets done at once,
    // synchronously.
    if (process->hasExited() || (process->m_process.state() == QProcess::NotRunning && pid <= 0)) {
        afterExit();
        return;
    }
    // The shared handle lets the slot disconnect itself, so afterExit runs once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(process, &EngineProcess::exited, context, [connection, afterExit] {
        disconnect(*connection);
        afterExit();
    });
}
