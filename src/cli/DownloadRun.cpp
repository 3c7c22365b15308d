/*
 * Drives one command-line download run. It queues the given links, then re-evaluates through
 * check() on every manager change or job end, and finally calls end() once. end() prints failures
 * to the error stream and finished files to the output stream, then emits done(). interrupt()
 * handles stop signals: the first one pauses everything and waits for running jobs, a second one
 * kills the engines.
 */
#include "DownloadRun.h"

#include "cli/OutputStream.h"
#include "cli/ProgressPrinter.h"
#include "engine/YtDlpService.h"
#include "queue/DownloadManager.h"

#include <algorithm>

using namespace Qt::StringLiterals;

DownloadRun::DownloadRun(DownloadManager &manager, const CommandLineOptions &options, OutputStream &out,
                         OutputStream &err, bool live, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_options(options)
    , m_out(out)
    , m_err(err)
    , m_printer(new ProgressPrinter(manager, out, live, this))
{
    connect(&m_manager, &DownloadManager::changed, this, &DownloadRun::check);
    connect(&m_manager, &DownloadManager::jobEnded, this, &DownloadRun::check);
}

void DownloadRun::start()
{
    // If a signal arrived before start(), the run ends at once with that signal's status.
    if (m_stopping) {
        end(*m_stopping);
        return;
    }
    // Refused links are only reported here; the full list still goes to add(). Any refusal makes
    // the run end as someFailed, even if every queued item finishes.
    for (const QString &link : std::as_const(m_options.urls)) {
        if (const std::optional<QString> why = CommandLineOptions::refusal(link)) {
            m_err.writeLine(u"kestro-dl: refused "_s + CommandLineOptions::printable(link) + u": "_s + *why);
            m_refusedAny = true;
        }
    }
    m_manager.setOverrides({m_options.quality, m_options.audioFormat, m_options.outputDir});
    m_manager.add(m_options.urls);
    if (m_manager.items().isEmpty()) {
        m_err.writeLine(u"kestro-dl: no valid HTTP or HTTPS link given"_s);
        end(badArguments);
        return;
    }
    // check() does nothing until this is set, so manager signals emitted during setup are ignored.
    m_started = true;
    // The engine check may still run; its outcome arrives as a change of the manager.
    check();
}

void DownloadRun::interrupt(int signalNumber)
{
    if (m_ended)
        return;
    if (m_stopping) {
        // Asked twice: stop waiting for the engines. Partial files stay where they are.
        m_manager.killEngines();
        m_abandoned = true;
        end(*m_stopping);
        return;
    }
    // The status is 128 plus the signal number, so SIGINT (2) ends the run with 130.
    m_stopping = 128 + signalNumber;
    m_manager.pauseAll();
    check();
}

void DownloadRun::check()
{
    if (!m_started || m_ended)
        return;
    // This applies only when no stop is already under way. The engine must be unusable, no check
    // may be pending, and an error must be known.
    if (!m_stopping && !m_manager.engineReady() && !m_manager.service().isChecking() && m_manager.engineError()) {
        // Nothing could ever start: say why, on every item too, and stop the analyses.
        const QString reason = *m_manager.engineError();
        m_err.writeLine(u"kestro-dl: "_s + reason);
        m_stopping = someFailed;
        m_manager.pauseAll();
        for (DownloadItem *item : m_manager.items()) {
            if (!isConcluded(item->status())) {
                item->setErrorMessage(reason);
                item->setStatus(DownloadStatus::failed);
            }
        }
    }
    if (m_stopping) {
        // The run waits until no job is running; each later jobEnded or change calls this method
        // again.
        if (m_manager.runningJobs() == 0)
            end(*m_stopping);
        return;
    }
    const QList<DownloadItem *> &items = m_manager.items();
    const bool allEnded = std::all_of(items.cbegin(), items.cend(), [](const DownloadItem *item) { return isConcluded(item->status()); });
    if (allEnded && m_manager.runningJobs() == 0) {
        const bool anyFailed = std::any_of(items.cbegin(), items.cend(),
                                           [](const DownloadItem *item) { return item->status() != DownloadStatus::finished; });
        // The status is allFinished only when every item finished and no link was refused.
        end(anyFailed || m_refusedAny ? someFailed : allFinished);
    }
}

void DownloadRun::end(int exitStatus)
{
    // Ending twice is ignored, so done() is emitted exactly once.
    if (m_ended)
        return;
    m_ended = true;
    m_printer->flush();
    // Failure lines go through escaped() because titles and messages come from outside.
    for (const DownloadItem *item : m_manager.items()) {
        if (item->status() == DownloadStatus::failed)
            m_err.writeLine(OutputStream::escaped(u"failed: "_s + item->displayTitle() + u": "_s
                                                  + item->errorMessage().value_or(QString())));
    }
    // The finished files, oldest item first, whatever happened to the others.
    for (auto it = m_manager.items().crbegin(); it != m_manager.items().crend(); ++it) {
        if ((*it)->status() == DownloadStatus::finished)
            m_out.writeLine((*it)->outputFile().value_or(QString()));
    }
    Q_EMIT done(exitStatus);
}
