// Adds many links at once to a queue whose engine answers at once, and times the add, the
// memory per item and the scheduling (pump) cost while every item is analysed and downloaded.
#include "BenchBundle.h"

#include "queue/DownloadManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// One measurement in this process: a queue of six concurrent jobs gets every link in one add, runs
// until each item has concluded and no job is left, then prints the figure line that
// runMeasurements parses.
int measure(BenchBundle &bundle, int links)
{
    DownloadManager &manager = bundle.manager(6);

    QStringList urls;
    for (int i = 0; i < links; ++i)
        urls.append(u"http://127.0.0.1:9/v/"_s + QString::number(i));

    int concluded = 0;
    int failed = 0;
    qint64 lastPump = 0;
    double firstFinishSeconds = 0;
    int analysingAtFirstFinish = 0;
    QElapsedTimer wall;
    QObject::connect(&manager, &DownloadManager::itemConcluded, &manager, [&](DownloadItem *item) {
        // On the first conclusion, the time and the number of items still analysing are taken,
        // showing whether downloads start before the rest are analysed.
        if (++concluded == 1) {
            firstFinishSeconds = wall.nsecsElapsed() / 1e9;
            analysingAtFirstFinish = int(std::count_if(manager.items().cbegin(), manager.items().cend(), [](auto *each) {
                return each->status() == DownloadStatus::analyzing;
            }));
        }
        // Counts every concluded item whose final status is anything other than finished.
        failed += item->status() != DownloadStatus::finished;
        // Scheduling cost per tenth, to show whether it changes as the list drains.
        if (concluded % (links / 10) == 0) {
            std::printf("concluded %d: pump %.1f ms in the last %d\n", concluded,
                        (manager.pumpNanoseconds() - lastPump) / 1e6, links / 10);
            lastPump = manager.pumpNanoseconds();
        }
    });

    // Memory is sampled just around add(), so the gain divided by links is the cost per item:
    // 20000 KiB more for 10000 links gives 2.000.
    const qint64 residentBefore = residentKiB();
    wall.start();
    manager.add(urls);
    const qint64 addNanoseconds = wall.nsecsElapsed();
    const qint64 residentAfter = residentKiB();
    // The loop also waits out running jobs after the last conclusion, so the wall time covers the
    // whole drain.
    while (concluded < links || manager.runningJobs() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double wallSeconds = wall.nsecsElapsed() / 1e9;

    std::printf("first download finished after %.2f s, %d items still analysing then\n", firstFinishSeconds,
                analysingAtFirstFinish);
    std::printf("links=%d failed=%d add_ms=%.2f kib_per_item=%.3f pump_ms=%.1f wall_s=%.2f\n", links, failed,
                addNanoseconds / 1e6, double(residentAfter - residentBefore) / links, manager.pumpNanoseconds() / 1e6,
                wallSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // "--once N": one measurement in this process; otherwise three, each in a fresh process.
    if (argc == 3 && qstrcmp(argv[1], "--once") == 0) {
        // The bundle comes before the QCoreApplication because it rewrites HOME and the XDG
        // variables; both engine delays are zero, so the engine runs no sleep.
        BenchBundle bundle(listingEngine(0, 0));
        QCoreApplication app(argc, argv);
        return measure(bundle, QByteArray(argv[2]).toInt());
    }
    QCoreApplication app(argc, argv);
    // One argument sets the link count; otherwise 10000.
    const QString links = argc == 2 ? QString::fromLocal8Bit(argv[1]) : u"10000"_s;
    // Three fresh processes, each starting from the same memory baseline, give the figures the
    // medians are taken from.
    const auto runs = runMeasurements(3, {u"--once"_s, links});
    std::vector<double> add, perItem, pump, wallTime;
    for (const auto &figures : runs) {
        add.push_back(figures.value(u"add_ms"_s));
        perItem.push_back(figures.value(u"kib_per_item"_s));
        pump.push_back(figures.value(u"pump_ms"_s));
        wallTime.push_back(figures.value(u"wall_s"_s));
    }
    std::printf("queue scale, %s links, median of %zu runs\n", qPrintable(links), runs.size());
    std::printf("add:          %.2f ms\n", median(add));
    std::printf("memory:       %.3f KiB per item\n", median(perItem));
    std::printf("pump total:   %.1f ms\n", median(pump));
    std::printf("wall:         %.2f s\n", median(wallTime));
    return 0;
}
