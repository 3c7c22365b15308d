/*
 * Builds a self-contained bench environment: the constructor points HOME, the XDG folders and
 * TMPDIR at a temporary directory and lays out a bundle tree whose Helpers folder holds the given
 * engine script, do-nothing ffmpeg, ffprobe and deno scripts, and an Info.json. manager() then
 * builds the service, settings, history and download queue over that tree and spins the event loop
 * until the queue reports its engine ready. The free functions serve the benches: listingEngine
 * writes the fake engine script, residentKiB and threadCpuSeconds read memory and thread CPU time,
 * median summarises samples, and runMeasurements reruns this executable and parses the figures
 * each child prints last.
 */
#include "BenchBundle.h"

#include "engine/YtDlpService.h"
#include "queue/DownloadManager.h"
#include "store/AppSettings.h"
#include "store/HistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Aborts the whole process through qFatal when the file cannot be opened or is written short, so a
// bench never runs on a half-built bundle; executable files get owner read, write and execute
// only.
void writeFile(const QString &path, const QByteArray &content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QByteArray listingEngine(double probeSeconds, double transferSeconds)
{
    // pause yields "sleep N" plus the separator, or nothing for a zero or negative delay:
    // probeSeconds 0.5 inserts "sleep 0.5; " into the probe branch, while 0 leaves no sleep
    // command at all.
    const auto pause = [](double seconds, const char *after) {
        return seconds > 0 ? "sleep " + QByteArray::number(seconds) + after : QByteArray();
    };
    // --print-to-file consumes two values, and the second is taken as the list path; "--" ends the
    // options with the URL next. A download names its file after the URL's last path segment, so
    // ".../v/7" gives "7.mp4", writes one byte and appends the quoted path to the list.
    return R"(#!/bin/sh
home= list= url= probe=
while [ $# -gt 0 ]; do
  case $1 in
    --version) echo 2025.12.01; exit 0 ;;
    -J) probe=1 ;;
    -P) case $2 in home:*) home=${2#home:} ;; esac; shift ;;
    -o) shift ;;
    --print-to-file) list=$3; shift 2 ;;
    --) url=$2; break ;;
  esac
  shift
done
if [ -n "$probe" ]; then )" + pause(probeSeconds, "; ") + R"(echo '{"title":"t"}'; exit 0; fi
mkdir -p "$home" || exit 1
)" + pause(transferSeconds, "\n") + R"(file="$home/${url##*/}.mp4"
printf x > "$file"
printf '"%s"\n' "$file" >> "$list"
)";
}

BenchBundle::BenchBundle(const QByteArray &engineScript)
{
    // Set before anything reads these variables, which is why the bundle must exist before the
    // QCoreApplication.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        qputenv(name, QFile::encodeName(m_scratch.path()));
    const QString helpers = m_scratch.path() + u"/bundle/Contents/Helpers"_s;
    QDir().mkpath(helpers);
    writeFile(helpers + u"/yt-dlp"_s, engineScript, true);
    for (const QString &tool : {u"ffmpeg"_s, u"ffprobe"_s, u"deno"_s})
        writeFile(helpers + u'/' + tool, "#!/bin/sh\nexit 0\n", true);
    writeFile(m_scratch.path() + u"/bundle/Contents/Info.json"_s, R"({"CFBundleVersion":"1"})", false);
}

BenchBundle::~BenchBundle()
{
    // The queue stops its engines before the service goes.
    m_manager.reset();
}

DownloadManager &BenchBundle::manager(int maxConcurrent)
{
    m_service = std::make_unique<YtDlpService>(m_scratch.path() + u"/bundle"_s);
    m_settings = std::make_unique<AppSettings>();
    m_settings->setMaxConcurrent(maxConcurrent);
    m_settings->setShowNotifications(false);
    m_settings->setDownloadDirPath(outputDir());
    m_history = std::make_unique<HistoryStore>(m_scratch.path() + u"/history.json"_s);
    m_manager = std::make_unique<DownloadManager>(*m_service, *m_settings, *m_history);
    // Blocks for events until the engine check ends; an engine error ends the process instead of
    // leaving the loop spinning forever.
    while (!m_manager->engineReady()) {
        if (m_manager->engineError())
            qFatal("engine not ready: %s", qPrintable(*m_manager->engineError()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return *m_manager;
}

qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double threadCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    // 2 s and 500000000 ns give 2.5.
    return time.tv_sec + time.tv_nsec / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An odd count takes the middle value, so {3,1,2} sorts to {1,2,3} and gives 2; an even count
    // averages the two middle values, so {1,2,3,4} gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<QHash<QString, double>> runMeasurements(int runs, const QStringList &arguments)
{
    std::vector<QHash<QString, double>> results;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Reruns this same executable, so the child takes the "--once" path; stderr passes
        // straight through, and stdout is captured for parsing.
        child.start(QCoreApplication::applicationFilePath(), arguments);
        // The parent only waits; nothing else runs in it.
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            qFatal("measurement run failed");
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        // Every line the child printed is echoed to our own stdout, not just the figures.
        std::fputs(lines.join('\n').constData(), stdout);
        std::fputs("\n", stdout);
        QHash<QString, double> figures;
        // Only the last line is parsed: "links=3 add_ms=1.5" yields links 3 and add_ms 1.5; tokens
        // without '=' or starting with it are skipped, and a non-numeric value reads as 0.
        for (const QByteArray &pair : lines.last().split(' ')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                figures.insert(QString::fromUtf8(pair.left(equals)), pair.mid(equals + 1).toDouble());
        }
        results.push_back(figures);
    }
    return results;
}
