#pragma once

#include "shared/Error.h"

#include <QString>

// What the agent sees in a failed tool result.
class ToolError : public Error
{
public:
    enum class Kind {
        appError,
        invalidURL,
        invalidID,
        unknownTool,
        invalidResponse,
        appUnavailable,
        requestNotDelivered,
        responseUnreadable,
    };

    static ToolError appError(const QString &message) { return ToolError(Kind::appError, message); }
    static ToolError invalidURL() { return ToolError(Kind::invalidURL); }
    static ToolError invalidID() { return ToolError(Kind::invalidID); }
    static ToolError unknownTool() { return ToolError(Kind::unknownTool); }
    static ToolError invalidResponse() { return ToolError(Kind::invalidResponse); }
    // `waitedSeconds`: how long the application was given, launcher included.
    static ToolError appUnavailable(qint64 waitedSeconds = 20)
    {
        return ToolError(Kind::appUnavailable, QString(), waitedSeconds);
    }
    // The exchange itself failed: the request file could not be made, or the answer was
    // too large, unreadable or stale. Translated, like the refusals it stands for.
    static ToolError requestNotDelivered() { return ToolError(Kind::requestNotDelivered); }
    static ToolError responseUnreadable() { return ToolError(Kind::responseUnreadable); }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    explicit ToolError(Kind kind, const QString &message = QString(), qint64 waitedSeconds = 0)
        : m_kind(kind)
        , m_message(message)
        , m_waitedSeconds(waitedSeconds)
    {
    }
    Kind m_kind;
    QString m_message;
    qint64 m_waitedSeconds;
};
