#pragma once

#include "engine/CommandBuilder.h"
#include "engine/SessionFiles.h"
#include "engine/VideoMetadata.h"
#include "shared/BrowserSession.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class CollectingRun;
class EngineContinuation;

// One run of the engine in JSON dump mode. Made by YtDlpService::fetchMetadata; the caller
// owns it and learns the outcome from finished(). Its session files go when the run ends.
class MetadataProbe : public QObject
{
    Q_OBJECT

public:
    struct Query
    {
        QString url;
        bool expandPlaylist = false;
        QString cookiesBrowser = QStringLiteral("none");
        std::optional<QString> referer;
        std::optional<QString> userAgent;
        std::optional<BrowserSession> session;
    };

    explicit MetadataProbe(const Query &query, QObject *parent = nullptr);
    ~MetadataProbe() override;

    // Stops the engine; a cancelled probe ends without a result.
    void cancel();

    bool isFinished() const { return m_finished; }
    bool isCanceled() const { return m_canceled; }
    std::optional<VideoMetadata> metadata() const { return m_metadata; }
    // Why there is no metadata (empty when cancelled or successful).
    QString error() const { return m_error; }
    // The engine ran past the time or output limit and was stopped: the link is not worth
    // a download either.
    bool exceededLimit() const { return m_exceededLimit; }
    // The engine's JSON document of a single video, as it printed it, for the download run to
    // start from (see DownloadOptions::infoDocument); empty for anything else.
    QByteArray document() const { return m_document; }

    // Single-video documents of large sites, with dozens of formats and caption tracks, stay
    // around 1 MiB; a larger one is not kept and its download extracts the link again.
    static constexpr qsizetype documentLimit = 4 * 1024 * 1024;
    // The engine that answered, still waiting to download the document's video (see
    // EngineContinuation); only with a document, for a link without a browser session.
    std::shared_ptr<EngineContinuation> continuation() const { return m_continuation; }
    // One video the engine can download from the document alone: not a playlist and not a
    // reference to another page, with its formats or its media address.
    static bool isSingleVideo(const QJsonObject &document);

    // What a probe needs of the engine, copied when its turn comes.
    struct Engine
    {
        std::optional<QString> program; // none when the engine is missing
        // The engine file's Python interpreter line: the probe's process may then continue
        // into the download. None for any other engine.
        std::optional<QStringList> interpreter;
        QProcessEnvironment environment;
        CommandBuilder commandBuilder;
        std::chrono::milliseconds timeLimit{0}; // 0: none
        qsizetype outputLimit = 0;              // bytes of standard output; 0: none
    };

    // Runs the engine; called by YtDlpService when the probe's turn comes.
    void begin(Engine engine);

    // Why a run was stopped at its output limit.
    static QString outputLimitText(qsizetype limit);

    // The engine's argument list for this query (without session files).
    static QStringList arguments(const CommandBuilder &builder, const Query &query,
                                 const std::optional<QString> &sessionCookieFile);

Q_SIGNALS:
    void finished();

private:
    void conclude(CollectingRun *run);
    void fail(const QString &error);
    void finish();

    Query m_query;
    std::shared_ptr<SessionFiles> m_sessionFiles;
    QPointer<CollectingRun> m_run;
    std::optional<VideoMetadata> m_metadata;
    QByteArray m_document;
    std::shared_ptr<EngineContinuation> m_continuation;
    QString m_error;
    bool m_exceededLimit = false;
    std::chrono::milliseconds m_timeLimit{0};
    qsizetype m_outputLimit = 0;
    bool m_canceled = false;
    bool m_finished = false;
};
