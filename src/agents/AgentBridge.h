#pragma once

#include "shared/Error.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>

class DownloadItem;
class DownloadManager;

// The application's side of the agent exchange: answers the request files that the MCP
// server drops into the exchange directory, through the download queue. AgentBridgeLoop runs
// the passes. Main thread only.
class AgentBridge
{
public:
    class AgentError : public Error
    {
    public:
        enum class Code { invalidURL, notQueued, notFound, unknownAction };

        explicit AgentError(Code code) : m_code(code) {}
        Code code() const { return m_code; }
        QString description() const override;

    private:
        Code m_code;
    };

    static constexpr int passIntervalMs = 250;
    static constexpr int listLimit = 50;
    static constexpr int staleResponseSeconds = 300;

    // At most this many requests are answered in one pass, so that a flood of files does not
    // hold the main thread; the next pass goes on.
    static constexpr int requestsPerPass = 100;

    // What passes learnt that spares the next ones work on files that have not changed: when
    // each uncollected answer (or half-written file) can first be stale, and the requests that
    // were answered but could not be removed. Kept by the loop from one pass to the next.
    struct PassMemory
    {
        struct Stamp
        {
            quint64 device = 0;
            quint64 inode = 0;
            qint64 modifiedNs = 0;
            qint64 size = 0;
            bool operator==(const Stamp &) const = default;
        };
        QHash<QString, qint64> staleCheckAt; // name -> second from which it may be stale
        QHash<QString, Stamp> answered;      // name -> the request file as it was answered
        // The earliest of staleCheckAt; max when there is none.
        qint64 nextCheckAt = std::numeric_limits<qint64>::max();
    };

    struct PassResult
    {
        int answered = 0;     // requests read and answered (or refused) in this pass
        int abandoned = 0;    // requests removed unanswered because their caller has ended
        bool more = false;    // requests were left for the next pass
    };

    // One pass over the exchange directory: answers and deletes every request file named by a
    // UUID (up to requestsPerPass), removes answers nobody collected within five minutes, and
    // removes without an answer a request whose caller (AgentWire::callerKey) no longer runs.
    // `memory`, when given, carries what this pass learnt to the next; `now` is the wall-clock
    // second the staleness is judged by. Never throws.
    static PassResult processRequests(DownloadManager &manager, const QString &directory, PassMemory *memory = nullptr,
                                      qint64 now = -1);

    // The result of one request, and how many queue items a list left out so that the answer
    // stays within the server's read limit (AgentWire::responseReadLimit).
    struct Answer
    {
        QJsonValue result;
        qsizetype omitted = 0;
    };

    // The result of one decoded request (an object or an array), or throws AgentError.
    static QJsonValue handle(const QJsonObject &request, DownloadManager &manager);
    // The same with the count of left-out items. A list holds the first items of the queue
    // (the newest) up to 50, stopping before the first one that would overflow the answer.
    static Answer respond(const QJsonObject &request, DownloadManager &manager);
    static QJsonObject snapshot(const DownloadItem &item);

private:
    // False when the request was removed unanswered because its caller has ended.
    static bool answer(const QString &requestPath, const QString &responsePath, DownloadManager &manager);
};
