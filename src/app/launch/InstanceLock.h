#pragma once

#include "platform/FileDescriptor.h"

#include <QString>

#include <memory>

// The per-user lock that makes one process the running instance. It is an flock on a file in
// $XDG_RUNTIME_DIR, so the kernel releases it when the holder dies, however it dies.
class InstanceLock
{
public:
    static QString path();

    enum class State {
        free,     // nobody holds it: a start may become the instance
        held,     // another process is the instance
        unusable, // it cannot be opened or locked (made by another user, not a file, …): no
                  // start of this user can become the instance until it is removed
    };

    // Takes the lock and records this process's id in the file; false when another process
    // holds it or the file cannot be opened (failure() tells which).
    bool acquire();
    bool isHeld() const { return m_file != nullptr; }
    // Why the last acquire() failed: held or unusable, and for unusable the system's reason.
    State failure() const { return m_failure; }
    const QString &failureReason() const { return m_failureReason; }
    // What the lock looks like now (a snapshot, for clients deciding to start one);
    // `reason` gets the system's words when it is unusable.
    static State state(QString *reason = nullptr);
    // Whether some process holds the lock now.
    static bool takenByAnother() { return state() == State::held; }
    // The process id the holder recorded, 0 when none can be read.
    static qint64 holderPid();

private:
    std::unique_ptr<FileDescriptor> m_file;
    State m_failure = State::free;
    QString m_failureReason;
};
