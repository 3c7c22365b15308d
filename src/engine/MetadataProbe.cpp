/*
 * Runs the engine once in JSON dump mode through a CollectingRun and turns what it printed into
 * metadata, an error text or a kept single-video document. begin() prepares the session files and
 * the command, which goes through the continuation driver when possible, and then starts the run.
 * conclude() maps the run's outcome and, after success, parses the output. finish() marks the
 * probe as done and queues the one finished() signal. cancel() works both before begin() and while
 * a run is in progress.
 */
#include "MetadataProbe.h"

#include "engine/CollectingRun.h"
#include "engine/EngineContinuation.h"
#include "engine/YtDlpError.h"
#include "shared/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUtf8StringView>

using namespace Qt::StringLiterals;

MetadataProbe::MetadataProbe(const Query &query, QObject *parent)
    : QObject(parent)
    , m_query(query)
{
}

MetadataProbe::~MetadataProbe()
{
    // The run is detached from this object, which would otherwise delete it here. The connection
    // is made before cancel() so that the run deletes itself once it has finished.
    if (m_run && !m_finished) {
        // Nobody waits for the answer any more; the run stops and cleans up on its own.
        m_run->setParent(nullptr);
        connect(m_run.data(), &CollectingRun::finished, m_run.data(), &QObject::deleteLater);
        m_run->cancel();
    }
}

QStringList MetadataProbe::arguments(const CommandBuilder &builder, const Query &query,
                                     const std::optional<QString> &sessionCookieFile)
{
    QStringList arguments = builder.runtimeArguments();
    // With a browser session the browser's cookies are off, because the session's own cookie file
    // is passed through sessionArguments.
    arguments << builder.networkArguments(query.url, query.session ? u"none"_s : query.cookiesBrowser,
                                                  query.referer, query.userAgent);
    arguments << builder.sessionArguments(sessionCookieFile);
    // -J prints one JSON document for the whole link; the socket timeout is 20 seconds.
    arguments << u"-J"_s << u"--no-warnings"_s << u"--socket-timeout"_s << u"20"_s;
    if (!query.expandPlaylist)
        arguments << u"--flat-playlist"_s;
    // "--" ends the options, so a URL that starts with '-' is never read as an option.
    arguments << u"--"_s << query.url;
    return arguments;
}

void MetadataProbe::begin(Engine engine)
{
    // A probe cancelled before its turn has already run finish(), so this call only keeps
    // finished() from being sent twice.
    if (m_canceled) {
        finish();
        return;
    }
    if (!engine.program) {
        fail(YtDlpError::binaryNotFound().description());
        return;
    }
    QProcessEnvironment &environment = engine.environment;
    std::optional<QString> cookieFile;
    if (m_query.session) {
        // create() may throw; the folder it had begun is removed by the SessionFiles destructor.
        try {
            m_sessionFiles = SessionFiles::create(*m_query.session, m_query.url);
        } catch (const Error &error) {
            fail(error.description());
            return;
        }
        cookieFile = m_sessionFiles->cookiesFile();
        // engine was passed by value, so the variable is added only to this probe's copy of the
        // environment.
        environment.insert(u"KESTRO_SESSION_FILE"_s, m_sessionFiles->headersFile());
    }

    // Both limits are kept for the failure texts in conclude().
    m_timeLimit = engine.timeLimit;
    m_outputLimit = engine.outputLimit;
    const QStringList engineArguments = arguments(engine.commandBuilder, m_query, cookieFile);
    // Playlists leave no document to continue with, and a session's run needs its own files.
    const bool mayContinue = engine.interpreter && !m_query.session && !m_query.expandPlaylist;
    const EngineContinuation::Command command =
        mayContinue ? EngineContinuation::command(*engine.interpreter, *engine.program, engineArguments)
                    : EngineContinuation::Command{*engine.program, engineArguments, {}};
    auto *run = new CollectingRun(command.program, command.arguments, environment,
                                  /*discardStandardError=*/false, this);
    run->process()->setContinuationToken(command.token);
    m_run = run;
    if (engine.timeLimit.count() > 0)
        run->setTimeLimit(engine.timeLimit);
    if (engine.outputLimit > 0)
        run->setOutputLimit(engine.outputLimit);
    // The child's pid replaces this program's pid in the owner file, so the folder's owner is the
    // running child.
    if (m_sessionFiles) {
        const std::shared_ptr<SessionFiles> files = m_sessionFiles;
        connect(run, &CollectingRun::started, this, [files](qint64 pid) { files->track(pid); });
    }
    connect(run, &CollectingRun::finished, this, [this, run] { conclude(run); });
    run->start();
}

void MetadataProbe::conclude(CollectingRun *run)
{
    m_sessionFiles.reset();
    // deleteLater keeps run valid for the rest of this function.
    run->deleteLater();
    m_run = nullptr;

    switch (run->outcome()) {
    case CollectingRun::Outcome::canceled:
        finish();
        return;
    case CollectingRun::Outcome::timedOut:
        m_exceededLimit = true;
        // The limit is shown in whole seconds, for example 90000 ms gives 90.
        fail(L10n::tr(u"分析超过 %d 秒仍未完成，已停止。"_s,
                      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(m_timeLimit).count())));
        return;
    case CollectingRun::Outcome::outputTooLarge:
        m_exceededLimit = true;
        fail(outputLimitText(m_outputLimit));
        return;
    case CollectingRun::Outcome::failedToStart:
        fail(run->startError());
        return;
    case CollectingRun::Outcome::completed:
        break;
    }

    const EngineProcess *process = run->process();
    // A parked engine is kept only for a document; it ends on every other way out.
    std::unique_ptr<EngineProcess> parked = run->takeParked();
    // The guard runs on every return below. m_document is set only on the success path, so a
    // parked engine is kept only when a document is kept as well.
    const auto keepParked = qScopeGuard([&] {
        if (!parked)
            return;
        if (m_document.isEmpty())
            EngineContinuation::discard(std::move(parked));
        else
            m_continuation = std::make_shared<EngineContinuation>(std::move(parked));
    });
    if (process->exitCode() != 0 || process->crashed()) {
        // Only the last three lines of standard error are shown, redacted through the session when
        // one is used.
        const QString stderrTail = RunResult::tailOf(process->collectedStandardError());
        const QString tail = m_query.session ? m_query.session->redacting(stderrTail) : stderrTail;
        fail(YtDlpError::extractionFailed(tail).description());
        return;
    }
    // Invalid UTF-8 becomes U+FFFD before parsing. Valid output (the rule) is parsed as it is:
    // a copy through UTF-16 would cost three times the size of a large playlist.
    QByteArray output = process->collectedStandardOutput();
    if (!QUtf8StringView(output).isValidUtf8())
        output = QString::fromUtf8(output).toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        fail(parseError.errorString());
        return;
    }
    if (!document.isObject()) {
        fail(YtDlpError::extractionFailed(L10n::tr(u"无法解析 yt-dlp 输出"_s)).description());
        return;
    }
    m_metadata = VideoMetadata::parse(document.object());
    // The document is kept only when it is at most 4 MiB and describes one video; a 5 MiB output
    // still gives metadata, but no document.
    if (output.size() <= documentLimit && !m_metadata->isPlaylist && isSingleVideo(document.object()))
        m_document = output;
    finish();
}

bool MetadataProbe::isSingleVideo(const QJsonObject &document)
{
    // A missing _type counts as a video; any entries list makes the document a playlist.
    const QJsonValue type = document.value("_type"_L1);
    if (!(type.isUndefined() || type == "video"_L1) || document.contains("entries"_L1))
        return false;
    const QJsonValue formats = document.value("formats"_L1);
    return (formats.isArray() && !formats.toArray().isEmpty()) || document.value("url"_L1).isString();
}

QString MetadataProbe::outputLimitText(qsizetype limit)
{
    // Integer division gives whole MiB, so a limit of 10.5 MiB is shown as 10.
    return L10n::tr(u"引擎输出超过 %d MB，已停止。"_s, static_cast<int>(limit / (1024 * 1024)));
}

void MetadataProbe::cancel()
{
    // Repeated calls, or calls after finish(), do nothing.
    if (m_canceled || m_finished)
        return;
    m_canceled = true;
    if (m_run)
        m_run->cancel();
    else
        finish(); // not begun: nothing to stop, and the engine check before it may take long
}

void MetadataProbe::fail(const QString &error)
{
    m_error = error;
    finish();
}

void MetadataProbe::finish()
{
    // The session files are released even on a repeated call, as the cancel path before begin()
    // relies on.
    m_sessionFiles.reset();
    if (m_finished)
        return;
    m_finished = true;
    // Never inside fetchMetadata itself: the caller has not connected yet.
    QMetaObject::invokeMethod(this, &MetadataProbe::finished, Qt::QueuedConnection);
}
