#pragma once

#include "AppCaller.h"

#include <QJsonArray>
#include <QJsonObject>

// The three tools an agent may call (download_url, list_downloads, get_download): their
// catalogue, the check of their arguments, and the request each one makes of the application.
class McpTools
{
public:
    explicit McpTools(AppCaller callApp) : m_callApp(std::move(callApp)) {}

    // The tools in this order: download_url, list_downloads, get_download.
    static const QJsonArray &catalogue();

    // The result of tools/call for its params; failures become a result with "isError".
    QJsonObject call(const QJsonObject &params) const;

private:
    AppCaller m_callApp;
};
