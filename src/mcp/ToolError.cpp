/*
 * Maps each ToolError kind to the text the agent reads; only appError passes on its own message.
 */
#include "ToolError.h"

#include "shared/L10n.h"

using namespace Qt::StringLiterals;

QString ToolError::description() const
{
    switch (m_kind) {
    case Kind::appError:
        return m_message;
    case Kind::invalidURL:
        return u"Provide one valid HTTP or HTTPS URL without embedded credentials."_s;
    case Kind::invalidID:
        return u"Provide a valid queue item UUID."_s;
    case Kind::unknownTool:
        return u"Unknown Brisvane Download tool."_s;
    case Kind::invalidResponse:
        return u"Brisvane Download returned an invalid response."_s;
    // The wait is filled in, so appUnavailable(20) reads "within 20 seconds".
    case Kind::appUnavailable:
        return u"Brisvane Download did not respond within %1 seconds. Open Brisvane Download and try again."_s.arg(
            m_waitedSeconds);
    case Kind::requestNotDelivered:
        // These two texts go through L10n::tr; the texts above stay fixed English.
        return L10n::tr(u"无法把请求交给 Brisvane Download，请重试。"_s);
    case Kind::responseUnreadable:
        return L10n::tr(u"无法读取 Brisvane Download 的回复（过大、无法读取或已过期），请重试。"_s);
    }
    return QString();
}
