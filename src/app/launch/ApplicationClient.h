#pragma once

#include "app/launch/InstanceRequest.h"

#include <QString>

// The caller's end of ApplicationService: one Open call to the application's bus name, which
// the session bus answers by starting the program (with the session's environment) when no
// instance owns the name. For a short-lived process without a window, so it blocks.
namespace ApplicationClient {

enum class Result {
    taken,       // the instance handled the request
    unavailable, // no bus, no service file, or the copy the bus started ended without the
                 // name (another process is the instance): the request was not delivered
    refused,     // the instance answered with an error
    timedOut,    // no answer in time
};

Result open(const InstanceRequest &request, int timeoutMs, QString *reason = nullptr);

} // namespace ApplicationClient
