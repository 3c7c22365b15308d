#pragma once

#include "app/launch/InstanceRequest.h"

#include <QStringList>

// The program's command line: `Kestro [--open] [--background] [URL…]`. Other arguments that
// start with "-" are left to Qt. "--as-instance" marks the copy that a handing-over start has
// started: it becomes the instance or ends, and never hands over or starts another itself.
struct LaunchArguments
{
    // Only hand over, never become the instance (what the helpers and browsers ask for).
    bool open = false;
    bool asInstance = false;
    // "--bus-activated": the session bus started this copy for a call that it delivers once the
    // copy owns the bus name. Like "--as-instance" it never hands over, and it shows no window
    // before that call says whether to.
    bool busActivated = false;
    InstanceRequest request;

    static LaunchArguments parse(const QStringList &arguments);
};
