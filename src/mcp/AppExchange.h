#pragma once

#include "AppCaller.h"

#include <QJsonObject>
#include <QString>

#include <chrono>

// One request to the window application through the exchange folder: the request file is
// written, the application started unless $KESTRO_AGENT_BRIDGE_DIR is set, and the response
// file awaited. Neither file is left behind on any way out.
class AppExchange
{
public:
    static constexpr std::chrono::milliseconds appDeadline = std::chrono::seconds(20);
    static constexpr int launchTimeoutMs = 30000;

    // `bundle` is the bundle whose application is started (empty when unknown). A hang-up of
    // `watchedInput` (none when -1) gives a waiting call up with InputEnded.
    explicit AppExchange(QString bundle, int watchedInput = -1)
        : m_bundle(std::move(bundle))
        , m_watchedInput(watchedInput)
    {
    }

    // The application's answer, waiting up to `deadline` for it. Throws Error (ToolError,
    // DecodingError, FileError, BrowserSession::SessionError) or InputEnded.
    AppAnswer call(const QJsonObject &request, std::chrono::milliseconds deadline = appDeadline) const;

    // SIGTERM, SIGINT and SIGHUP remove the files of the call in flight, then end the
    // process as the signal would. The handler does nothing but unlink(2) and raise(3).
    static void removeFilesOnSignals();

private:
    QString m_bundle;
    int m_watchedInput;
};
