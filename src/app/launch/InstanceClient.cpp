#include "InstanceClient.h"

#include "app/launch/ApplicationClient.h"
#include "app/launch/InstanceLock.h"
#include "app/launch/SingleInstance.h"
#include "platform/Launcher.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

using namespace Qt::StringLiterals;

namespace InstanceClient {

Handover handOver(const InstanceRequest &request, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Handover::noInstance;
    socket.write(request.encode());
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < 16) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        reply += socket.readAll();
    }
    return reply == "ok\n" ? Handover::taken : Handover::refused;
}

Outcome open(const InstanceRequest &request, const QString &program, int timeoutMs, QString *reason)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A running instance is reached fastest on its socket. Otherwise the session bus starts one
    // with the session's environment (display included), which a caller may lack.
    if (!Launcher::instanceRunning()) {
        QString why;
        switch (ApplicationClient::open(request, int(qMax<qint64>(1, deadline.remainingTime())), &why)) {
        case ApplicationClient::Result::taken:
            return Outcome::taken;
        case ApplicationClient::Result::refused:
            return Outcome::refused;
        case ApplicationClient::Result::timedOut:
            return Outcome::timedOut;
        case ApplicationClient::Result::unavailable:
            // No bus or no service, or the copy the bus started found another instance: the
            // lock decides, and the socket or a start of our own delivers.
            break;
        }
    }
    bool started = false;
    int unusableLooks = 0;
    for (;;) {
        switch (handOver(request, int(qMax<qint64>(1, deadline.remainingTime())))) {
        case Handover::taken:
            return Outcome::taken;
        case Handover::refused:
            // An instance that closes without confirming may be one that is just quitting;
            // only a live holder of the lock means a refusal.
            if (InstanceLock::takenByAnother())
                return Outcome::refused;
            break;
        case Handover::noInstance:
            break;
        }
        QString why;
        switch (InstanceLock::state(&why)) {
        case InstanceLock::State::unusable:
            // A copy could not take the lock either; starting one would only repeat this.
            if (++unusableLooks >= unusableLockAttempts) {
                if (reason)
                    *reason = why;
                return Outcome::lockUnusable;
            }
            break;
        case InstanceLock::State::held:
            // Another start that is still coming up holds the lock already; wait for it.
            break;
        case InstanceLock::State::free: {
            if (started)
                break;
            QProcess process;
            process.setProgram(program);
            QStringList arguments{u"--as-instance"_s};
            if (request.background)
                arguments.append(u"--background"_s);
            process.setArguments(arguments);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            if (!process.startDetached()) {
                if (reason)
                    *reason = process.errorString();
                return Outcome::notStarted;
            }
            started = true;
            break;
        }
        }
        if (deadline.hasExpired())
            return Outcome::timedOut;
        QThread::msleep(50);
    }
}

} // namespace InstanceClient
