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
    static ToolError appUnavailable() { return ToolError(Kind::appUnavailable); }
    // The exchange itself failed: the request file could not be made, or the answer was
    // too large, unreadable or stale. Translated, like the refusals it stands for.
    static ToolError requestNotDelivered() { return ToolError(Kind::requestNotDelivered); }
    static ToolError responseUnreadable() { return ToolError(Kind::responseUnreadable); }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    explicit ToolError(Kind kind, const QString &message = QString()) : m_kind(kind), m_message(message) {}
    Kind m_kind;
    QString m_message;
};
