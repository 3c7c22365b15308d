#pragma once

#include "AppCaller.h"

#include <QJsonObject>
#include <QString>

#include <chrono>

// One request to the window application through the exchange folder: the request file is
// written, the application started unless $KESTRO_AGENT_BRIDGE_DIR is set or an instance
// already runs, and the response file awaited. The response is looked for while the launcher
// runs and, whatever its outcome, for `deadline` after it ends: an answer that came is never
// reported as a failure. Neither file is left behind on any way out.
class AppExchange
{
public:
    static constexpr std::chrono::milliseconds appDeadline = std::chrono::seconds(20);
    static constexpr int launchTimeoutMs = 30000;

    // `bundle` is the bundle whose application is started (empty when unknown).
    explicit AppExchange(QString bundle) : m_bundle(std::move(bundle)) {}

    // The application's answer. The request file carries `request` and, as "caller", this
    // process (AgentWire::callerKey). While the call is in flight, a stop signal removes its
    // files (StopCleanup). Throws Error (ToolError, DecodingError, FileError,
    // BrowserSession::SessionError).
    AppAnswer call(const QJsonObject &request, std::chrono::milliseconds deadline = appDeadline) const;

private:
    QString m_bundle;
};
