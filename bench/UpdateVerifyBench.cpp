// Times the installer check of a 1 GB file on a worker thread against `sha256sum` of the same
// file, and measures the main thread's longest stall meanwhile with a 10 ms timer.
#include "updates/InstallerCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Each of the three rounds times one worker verification and one sha256sum run. The printed
// medians are the middle value of these three samples.
constexpr int runs = 3;
// This is 10^9 bytes, not 2^30. The write loop in writeInstaller stops at exactly this size.
constexpr qint64 fileSize = 1000000000;

struct WorkerRun
{
    double seconds = 0;
    // The largest amount, in milliseconds, by which a 10 ms tick arrived after its interval. Early
    // ticks give negative values, which std::max drops because the field starts at 0.
    double worstLatenessMs = 0;
};

QString writeInstaller(const QString &folder)
{
    const QString path = folder + u"/installer.deb"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // One chunk of InstallerCheck::chunkSize bytes is filled with a repeating pattern and written
    // over and over. std::min clips the last piece, so the file ends at fileSize even when the
    // chunk size does not divide it.
    QByteArray chunk(InstallerCheck::chunkSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 31 + 7) & 0xff);
    for (qint64 written = 0; written < fileSize;) {
        const qint64 piece = std::min<qint64>(chunk.size(), fileSize - written);
        file.write(chunk.constData(), piece);
        written += piece;
    }
    return path;
}

WorkerRun verifyOnWorker(const QString &path, const QString &sha256)
{
    WorkerRun result;
    QElapsedTimer clock;
    QElapsedTimer tick;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        // Lateness is the time since the previous tick minus the 10 ms interval; a tick that comes
        // 25 ms after the last one gives 15 ms. The tick clock restarts on every timeout, so each
        // gap is measured on its own.
        result.worstLatenessMs = std::max(result.worstLatenessMs, tick.nsecsElapsed() / 1e6 - 10.0);
        tick.restart();
    });
    // The main thread waits in a nested event loop rather than blocking on the future. That keeps
    // the timer firing, so its lateness shows how responsive the main thread stays while the
    // worker hashes.
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    clock.start();
    tick.start();
    timer.start();
    watcher.setFuture(QtConcurrent::run([path, sha256] {
        InstallerCheck::verifyInstaller(path, sha256);
        return true;
    }));
    loop.exec();
    // The duration is read as soon as the loop quits on the watcher's finished signal, before the
    // timer is stopped.
    result.seconds = clock.nsecsElapsed() / 1e9;
    timer.stop();
    if (!watcher.result())
        qFatal("verification failed");
    return result;
}

double sha256sum(const QString &path, QString *digest)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(u"sha256sum"_s, {path});
    // waitForFinished(-1) waits with no timeout. A process that fails to run, crashes or exits
    // nonzero aborts the whole benchmark.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("sha256sum failed");
    *digest = QString::fromLatin1(process.readAllStandardOutput().left(64));
    return clock.nsecsElapsed() / 1e9;
}

// The vector is taken by value, so sorting leaves the caller's samples in order. For three values
// this returns the middle one; for an even count it returns the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + u"/kestro-bench-XXXXXX"_s);
    if (!folder.isValid())
        qFatal("no temporary folder");
    const QString path = writeInstaller(folder.path());
    QString digest;
    // This first run both supplies the expected digest and reads the whole file once, so the timed
    // rounds start from cached data.
    sha256sum(path, &digest); // warms the page cache

    std::vector<double> worker, tool, stall;
    // Worker and tool runs alternate within each round, so both see similar cache and system
    // conditions.
    for (int i = 0; i < runs; ++i) {
        const WorkerRun run = verifyOnWorker(path, digest);
        worker.push_back(run.seconds);
        stall.push_back(run.worstLatenessMs);
        QString again;
        tool.push_back(sha256sum(path, &again));
    }
    std::printf("verify on worker: median %.3f s (min %.3f, max %.3f)\n", median(worker),
                *std::min_element(worker.begin(), worker.end()), *std::max_element(worker.begin(), worker.end()));
    std::printf("sha256sum:        median %.3f s (min %.3f, max %.3f)\n", median(tool),
                *std::min_element(tool.begin(), tool.end()), *std::max_element(tool.begin(), tool.end()));
    std::printf("worst main-thread timer lateness: median %.1f ms, max %.1f ms\n", median(stall),
                *std::max_element(stall.begin(), stall.end()));
    return 0;
}
