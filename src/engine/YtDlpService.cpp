/*
 * Finds and checks the yt-dlp engine and its bundled tools, then starts downloads, probes and
 * collecting runs through one queue of operations. Each operation gets a `finished` callback, and
 * runNext starts the next only after it. A check resets the cached paths, version and
 * impersonation flag. It either reuses the stored signature record or queries the engine for its
 * version and then its impersonation targets, marking the service available or unavailable.
 * Downloads and probes read that state when their turn comes, so a request made during a check
 * sees its result.
 */
#include "YtDlpService.h"

#include "engine/EngineContinuation.h"
#include "engine/EngineSignature.h"
#include "engine/YtDlpError.h"
#include "platform/Bundle.h"
#include "shared/BrowserBridge.h"
#include "shared/L10n.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

QString bundleVersionOf(const QString &bundlePath)
{
    // A missing or non-text CFBundleVersion gives an empty string, which still takes part in the
    // signature.
    const QJsonValue value = Bundle(bundlePath).infoValue(u"CFBundleVersion"_s);
    return value.isString() ? value.toString() : QString();
}

// The version and the list of impersonation targets are a few lines.
constexpr qsizetype queryOutputLimit = 1024 * 1024;

QString fileName(const QString &path)
{
    // The last '/' segment, for example "ffmpeg" from "/x/Helpers/ffmpeg", names the missing
    // component in the error message.
    return path.section(u'/', -1);
}

} // namespace

YtDlpService::YtDlpService(const QString &bundlePath, QObject *parent)
    : QObject(parent)
    , m_toolsDirectory(Bundle(bundlePath).helpers())
    , m_pluginsDirectory(Bundle(bundlePath).resources() + u"/EnginePlugins"_s)
    , m_bundleVersion(bundleVersionOf(bundlePath))
{
}

YtDlpService::~YtDlpService() = default;

YtDlpService &YtDlpService::shared()
{
    // Created on first use and parented to the application object, which deletes it; the pointer
    // itself is never freed here.
    static YtDlpService *instance = new YtDlpService(Bundle::main().path(), QCoreApplication::instance());
    return *instance;
}

QProcessEnvironment YtDlpService::processEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tools directory comes first, so the engine finds the bundled ffmpeg, ffprobe and deno
    // before system copies.
    environment.insert(u"PATH"_s, m_toolsDirectory + u":/usr/bin:/bin:/usr/sbin:/sbin"_s);
    // Inherited Python settings could point the engine's interpreter at another installation. The
    // session variable is removed here, so only startNow sets it, and only for a session's run.
    for (const QString &name : {u"PYTHONHOME"_s, u"PYTHONPATH"_s, u"PYTHONUSERBASE"_s, u"VIRTUAL_ENV"_s,
                                u"KESTRO_SESSION_FILE"_s})
        environment.remove(name);
    return environment;
}

bool YtDlpService::isTooOld(const QString &version)
{
    static const QRegularExpression releaseDate(u"^(\\d{4})\\.(\\d{2})\\.(\\d{2})(?:\\.?\\d+)?$"_s);
    const QRegularExpressionMatch match = releaseDate.match(version);
    if (!match.hasMatch())
        return false;
    // Year * 10000 + month * 100 + day orders release dates as plain integers. A version not in
    // this form, such as a custom build name, counts as new enough.
    const int date = match.captured(1).toInt() * 10000 + match.captured(2).toInt() * 100 + match.captured(3).toInt();
    return date < 20251112;
}

void YtDlpService::enqueue(Operation operation)
{
    m_operations.push_back(std::move(operation));
    if (!m_busy)
        runNext();
}

void YtDlpService::runNext()
{
    // An operation that calls `finished` before returning only clears m_busy, and this loop takes
    // the next one. That avoids recursion through runNext for every synchronous operation.
    while (!m_busy && !m_operations.empty()) {
        Operation operation = std::move(m_operations.front());
        m_operations.pop_front();
        m_busy = true;
        // Each operation gets a new generation, so a second call of its `finished`, or a late call
        // after a newer operation started, does nothing.
        const quint64 generation = ++m_generation;
        m_startingOperation = true;
        operation([this, generation] {
            if (!m_busy || generation != m_generation)
                return;
            m_busy = false;
            // An operation that finished later resumes the queue itself.
            if (!m_startingOperation)
                runNext();
        });
        m_startingOperation = false;
    }
}

void YtDlpService::locateBinaries(const QString &customPath, bool forceCheck, QObject *context,
                                  std::function<void()> done)
{
    QPointer<QObject> guard(context);
    enqueue([this, customPath, forceCheck, guard, done = std::move(done)](std::function<void()> finished) {
        // `finished` runs even when the context is gone, so a destroyed caller cannot stall the
        // queue.
        check(customPath, forceCheck, [guard, done, finished = std::move(finished)] {
            if (guard && done)
                done();
            finished();
        });
    });
}

void YtDlpService::check(const QString &customPath, bool forceCheck, const std::function<void()> &finished)
{
    SessionFiles::cleanAbandoned();
    // Everything is cleared first, so isAvailable() is false and isChecking() true until conclude
    // runs.
    m_ytdlpPath.reset();
    m_ffmpegPath.reset();
    m_interpreter.reset();
    m_version.clear();
    m_availabilityError.reset();
    m_canImpersonate = false;
    m_checking = true;

    const QString custom = customPath.trimmed();
    const QString candidate = custom.isEmpty() ? m_toolsDirectory + u"/yt-dlp"_s : custom;
    const QStringList files{candidate, m_toolsDirectory + u"/ffmpeg"_s, m_toolsDirectory + u"/ffprobe"_s,
                            m_toolsDirectory + u"/deno"_s};

    auto conclude = [this, finished] {
        m_checking = false;
        Q_EMIT checkFinished();
        finished();
    };

    const EngineSignature::Result signature = EngineSignature::build(m_bundleVersion, files);
    if (signature.failingPath) {
        EngineSignature::forget();
        // The message depends on whether the failing file is the user's custom engine or a bundled
        // component.
        markUnavailable(*signature.failingPath == custom
                            ? L10n::tr(u"自定义引擎不可用，请检查路径或清空以使用内置引擎。"_s)
                            : L10n::tr(u"内置组件 %@ 缺失，请重新安装完整的 Brisvane Download。"_s,
                                       fileName(*signature.failingPath)));
        conclude();
        return;
    }

    if (!forceCheck) {
        // An unforced check with unchanged files reuses the stored version and impersonation flag
        // without starting the engine, unless that stored version is now too old.
        if (const std::optional<EngineSignature::Record> stored = EngineSignature::stored(signature.items);
            stored && !isTooOld(stored->version)) {
            markAvailable(candidate, stored->version, stored->canImpersonate);
            conclude();
            return;
        }
    }

    // The stored record is dropped before querying, so a query that fails leaves nothing to reuse
    // on the next unforced check.
    EngineSignature::forget();
    auto *run = new CollectingRun(candidate, {u"--ignore-config"_s, u"--version"_s}, processEnvironment(),
                                  /*discardStandardError=*/true, this);
    run->setTimeLimit(m_queryTimeLimit);
    run->setOutputLimit(queryOutputLimit);
    // `run` is still valid here because deleteLater only deletes it after this slot returns.
    connect(run, &CollectingRun::finished, this, [this, run, candidate, items = signature.items, conclude] {
        run->deleteLater();
        finishVersionQuery(run, candidate, items, conclude);
    });
    run->start();
}

void YtDlpService::finishVersionQuery(CollectingRun *run, const QString &candidate, const QStringList &signature,
                                      const std::function<void()> &conclude)
{
    // Each failure path marks the engine unavailable and ends the check; `conclude` is called
    // exactly once on every path.
    const auto startFailure = [this, &conclude](const QString &description) {
        markUnavailable(L10n::tr(u"下载引擎无法启动，请重新安装或检查自定义路径。%@"_s, description));
        conclude();
    };
    if (run->outcome() == CollectingRun::Outcome::timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_queryTimeLimit).count();
        startFailure(L10n::tr(u"引擎在 %d 秒内没有回答版本查询"_s, static_cast<int>(seconds)));
        return;
    }
    if (run->outcome() == CollectingRun::Outcome::outputTooLarge) {
        startFailure(MetadataProbe::outputLimitText(queryOutputLimit));
        return;
    }
    if (run->outcome() != CollectingRun::Outcome::completed) {
        startFailure(run->startError());
        return;
    }
    const EngineProcess *process = run->process();
    if (process->exitCode() != 0 || process->crashed()) {
        startFailure(YtDlpError::extractionFailed(L10n::tr(u"退出码 %d"_s, process->exitCode())).description());
        return;
    }
    // Output that is not valid UTF-8 counts as no output.
    const QByteArray output = run->rawStandardOutput();
    // Stateless decoding of the whole output reports invalid bytes through hasError() instead of
    // carrying them over.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(output);
    if (decoder.hasError())
        text.clear();
    const QString version = text.trimmed();
    if (version.isEmpty()) {
        startFailure(YtDlpError::extractionFailed(L10n::tr(u"引擎未返回版本"_s)).description());
        return;
    }
    if (isTooOld(version)) {
        markUnavailable(L10n::tr(u"下载引擎版本过旧（%@），需要 2025.11.12 或更新的 yt-dlp。"_s, version));
        conclude();
        return;
    }

    // The engine lists its impersonation targets and marks those whose HTTP client is missing.
    auto *targets = new CollectingRun(candidate, {u"--ignore-config"_s, u"--list-impersonate-targets"_s},
                                      processEnvironment(), /*discardStandardError=*/true, this);
    targets->setTimeLimit(m_queryTimeLimit);
    targets->setOutputLimit(queryOutputLimit);
    // conclude waits for this second query, so checkFinished() comes only after the impersonation
    // flag is known.
    connect(targets, &CollectingRun::finished, this, [this, targets, candidate, version, signature, conclude] {
        targets->deleteLater();
        finishImpersonationQuery(targets, candidate, version, signature);
        conclude();
    });
    targets->start();
}

void YtDlpService::finishImpersonationQuery(CollectingRun *run, const QString &candidate, const QString &version,
                                            const QStringList &signature)
{
    // An engine that cannot answer this still downloads, just without impersonation.
    bool canImpersonate = false;
    // A timeout, crash, oversized output or non-zero exit leaves impersonation off but the engine
    // available.
    if (run->outcome() == CollectingRun::Outcome::completed && run->process()->exitCode() == 0
        && !run->process()->crashed())
        canImpersonate = CommandBuilder::listsChromeTarget(QString::fromUtf8(run->rawStandardOutput()));
    markAvailable(candidate, version, canImpersonate);
    // Only a check that ran both queries stores a record, which the next unforced check with the
    // same signature reuses.
    EngineSignature::store(signature, {version, canImpersonate});
}

void YtDlpService::markUnavailable(const QString &message)
{
    m_ytdlpPath.reset();
    m_ffmpegPath.reset();
    m_interpreter.reset();
    m_availabilityError = message;
}

void YtDlpService::markAvailable(const QString &candidate, const QString &version, bool canImpersonate)
{
    m_version = version;
    m_canImpersonate = canImpersonate;
    m_ytdlpPath = candidate;
    m_ffmpegPath = m_toolsDirectory + u"/ffmpeg"_s;
    m_interpreter = EngineContinuation::pythonInterpreter(candidate);
}

void YtDlpService::startDownload(const DownloadOptions &options, EngineProcess::ProgressHandler onProgress,
                                 EngineProcess::LogHandler onLog, QObject *context, StartHandler done,
                                 CancelToken cancel)
{
    QPointer<QObject> guard(context);
    // The queue moves on once startNow returns, while the child's start may still report later
    // through `done`.
    enqueue([=, this](std::function<void()> finished) {
        if (guard)
            startNow(options, onProgress, onLog, guard, done, cancel);
        finished();
    });
}

void YtDlpService::startNow(const DownloadOptions &options, EngineProcess::ProgressHandler onProgress,
                            EngineProcess::LogHandler onLog, QObject *context, const StartHandler &done,
                            const CancelToken &cancel)
{
    // Every early failure reports no process and not canceled; the session folder goes when
    // `sessionFiles` goes out of scope.
    const auto fail = [&done](const QString &error) { done({nullptr, error, false}); };
    if (!m_ytdlpPath) {
        fail(YtDlpError::binaryNotFound().description());
        return;
    }
    // Session files go away with the last reference: on every failure below at once,
    // otherwise when the child ends.
    std::shared_ptr<SessionFiles> sessionFiles;
    try {
        if (options.session)
            sessionFiles = SessionFiles::create(*options.session, options.url);
        if (options.temporaryDirectory) {
            if (!CommandBuilder::isAcceptedTemplate(options.filenameTemplate)) {
                fail(YtDlpError::extractionFailed(
                         L10n::tr(u"文件名模板请使用相对文件名；下载位置请在设置中选择。"_s))
                         .description());
                return;
            }
            BrowserBridge::privateDirectory(*options.temporaryDirectory);
        }
    } catch (const Error &error) {
        fail(error.description());
        return;
    }

    const std::optional<QString> cookieFile =
        sessionFiles ? std::optional(sessionFiles->cookiesFile()) : std::nullopt;
    const QStringList arguments = commandBuilder().downloadArguments(options, cookieFile);
    // The probe's engine runs the download from its document when it still waits; a session's
    // run always gets an engine of its own, with its own files.
    if (options.continuation && options.infoDocument && !sessionFiles && !cancel.isCanceled()) {
        // resume() may return null when the probe's engine no longer waits; the code then falls
        // through to a new child.
        if (EngineProcess *process = options.continuation->resume(arguments)) {
            process->setHandlers(std::move(onProgress), std::move(onLog));
            done({process, QString(), false});
            return;
        }
    }
    QProcessEnvironment environment = processEnvironment();
    if (sessionFiles)
        environment.insert(u"KESTRO_SESSION_FILE"_s, sessionFiles->headersFile());
    auto *process = new EngineProcess(*m_ytdlpPath, arguments, environment);
    process->setHandlers(std::move(onProgress), std::move(onLog));
    process->setSessionFiles(std::move(sessionFiles));
    if (options.session) {
        const BrowserSession session = *options.session;
        // The filter keeps the session's values out of the lines the handlers get.
        process->setLineFilter([session](const QString &line) { return session.redacting(line); });
    }
    // Cancellation is checked only after the child is built; a canceled start reports canceled
    // with no error.
    if (cancel.isCanceled()) {
        delete process;
        done({nullptr, QString(), true});
        return;
    }
    // On a start error the process is deleted later and the caller gets only the error, never the
    // handle.
    process->start(context, [process, done](const QString &error) {
        if (!error.isEmpty()) {
            process->deleteLater();
            done({nullptr, error, false});
            return;
        }
        done({process, QString(), false});
    });
}

MetadataProbe *YtDlpService::fetchMetadata(const MetadataProbe::Query &query)
{
    // The probe exists at once for the caller to connect to; begin runs only when the queue
    // reaches it, with the paths and limits of that moment. If the caller deleted it in the
    // meantime, nothing starts.
    auto *probe = new MetadataProbe(query);
    QPointer<MetadataProbe> guard(probe);
    enqueue([this, guard](std::function<void()> finished) {
        if (guard)
            guard->begin({ytdlpPath(), m_interpreter, processEnvironment(), commandBuilder(), m_probeTimeLimit,
                          m_probeOutputLimit});
        // The queue does not wait for the probe to end, only for begin to return.
        finished();
    });
    return probe;
}

CollectingRun *YtDlpService::runCollecting(const QString &program, const QStringList &arguments,
                                           const QProcessEnvironment &environment)
{
    auto *run = new CollectingRun(program, arguments, environment, /*discardStandardError=*/false);
    QPointer<CollectingRun> guard(run);
    // Like a probe, the run starts only after any queued check; a run deleted by its caller before
    // its turn never starts.
    enqueue([guard](std::function<void()> finished) {
        if (guard)
            guard->start();
        finished();
    });
    return run;
}
