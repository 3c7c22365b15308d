/*
 * Defines the logging categories that the header declares, each named under "kestro." and set so
 * that only warnings and above are shown unless logging rules enable more.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(logQueue, "kestro.queue", QtWarningMsg)
Q_LOGGING_CATEGORY(logEngine, "kestro.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(logAgents, "kestro.agents", QtWarningMsg)
Q_LOGGING_CATEGORY(logBridge, "kestro.bridge", QtWarningMsg)
Q_LOGGING_CATEGORY(logMcp, "kestro.mcp", QtWarningMsg)
Q_LOGGING_CATEGORY(logApp, "kestro.app", QtWarningMsg)
Q_LOGGING_CATEGORY(logStore, "kestro.store", QtWarningMsg)
Q_LOGGING_CATEGORY(logUpdates, "kestro.updates", QtWarningMsg)
Q_LOGGING_CATEGORY(logPlatform, "kestro.platform", QtWarningMsg)
