#pragma once

#include <QLoggingCategory>

// Where failures that no user is told about are written, one category per part of the program.
// Enable one with QT_LOGGING_RULES="kestro.queue.debug=true"; warnings show by default.
// Nothing secret is ever logged: a text that may hold a browser session goes through
// BrowserSession::redacting first.
Q_DECLARE_LOGGING_CATEGORY(logQueue)
Q_DECLARE_LOGGING_CATEGORY(logEngine)
Q_DECLARE_LOGGING_CATEGORY(logAgents)
Q_DECLARE_LOGGING_CATEGORY(logBridge)
Q_DECLARE_LOGGING_CATEGORY(logMcp)
Q_DECLARE_LOGGING_CATEGORY(logApp)
Q_DECLARE_LOGGING_CATEGORY(logStore)
Q_DECLARE_LOGGING_CATEGORY(logUpdates)
Q_DECLARE_LOGGING_CATEGORY(logPlatform)
