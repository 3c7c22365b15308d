#pragma once

#include "app/launch/InstanceRequest.h"

#include <QString>

// The other end of SingleInstance: what `Kestro --open` does. It runs in a short-lived process
// without a window, so it may wait.
namespace InstanceClient {

enum class Handover {
    taken,      // the running instance confirmed
    noInstance, // nobody listens
    refused,    // an instance listened but did not confirm
};

// One attempt to hand the request to the running instance, waiting at most timeoutMs.
Handover handOver(const InstanceRequest &request, int timeoutMs);

enum class Outcome {
    taken,        // the running instance confirmed
    refused,      // a running instance did not confirm
    timedOut,     // no instance took it in time
    notStarted,   // the program could not be started
    lockUnusable, // nobody listens, and no instance can start: the lock cannot be used
};

// When the lock cannot be used, this many attempts find out whether an instance listens all
// the same before open() gives up.
constexpr int unusableLockAttempts = 3;

// Hands the request over. When no instance holds the lock and a session bus is reachable, one
// Open call on the bus does it (the bus starts the instance). Otherwise, or when the bus could
// not deliver it, over the socket, starting `program` detached once (with "--as-instance", and
// "--background" when the request asks for it) when no instance runs and the lock is free, and
// retrying until the instance has taken it or timeoutMs have passed. Nothing is started while
// the lock cannot be used. `reason` gets the system's words for lockUnusable and notStarted.
Outcome open(const InstanceRequest &request, const QString &program, int timeoutMs, QString *reason = nullptr);

} // namespace InstanceClient
