/*
 * Reads the command line into flags and a request, skipping argv[0]; a repeated flag changes
 * nothing, and unknown dash-arguments are dropped here.
 */
#include "LaunchArguments.h"

using namespace Qt::StringLiterals;

LaunchArguments LaunchArguments::parse(const QStringList &arguments)
{
    LaunchArguments result;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--open"_s)
            result.open = true;
        else if (argument == u"--as-instance"_s)
            result.asInstance = true;
        else if (argument == u"--bus-activated"_s)
            result.busActivated = true;
        else if (argument == u"--background"_s)
            result.request.background = true;
        else if (!argument.startsWith(u'-'))
            result.request.urls.append(argument);
    }
    return result;
}
