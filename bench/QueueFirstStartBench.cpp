// A long list added at once: how long until the first download starts and the first file is
// finished, against one link alone. The engine double's probe takes a fixed 0.5 s and its
// transfer a fixed 1 s (a throttled source), so what is measured is the queue's scheduling.
#include "BenchBundle.h"

#include "queue/DownloadManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int maxConcurrent = 3;

int measure(BenchBundle &bundle, int links)
{
    DownloadManager &manager = bundle.manager(maxConcurrent);
    QStringList urls;
    for (int i = 0; i < links; ++i)
        urls.append(u"http://127.0.0.1:9/v/"_s + QString::number(i));

    QElapsedTimer wall;
    double firstStart = -1;
    double firstFinish = -1;
    int concluded = 0;
    int mostDownloading = 0;
    QObject::connect(&manager, &DownloadManager::changed, &manager, [&] {
        const int downloading = int(std::count_if(manager.items().cbegin(), manager.items().cend(), [](auto *item) {
            return item->status() == DownloadStatus::downloading || item->status() == DownloadStatus::processing;
        }));
        mostDownloading = std::max(mostDownloading, downloading);
        if (firstStart < 0 && downloading > 0)
            firstStart = wall.nsecsElapsed() / 1e9;
    });
    QObject::connect(&manager, &DownloadManager::itemConcluded, &manager, [&](DownloadItem *) {
        if (++concluded == 1)
            firstFinish = wall.nsecsElapsed() / 1e9;
    });
    wall.start();
    manager.add(urls);
    while (concluded < links || manager.runningJobs() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("links=%d first_start_s=%.2f first_finish_s=%.2f all_s=%.2f most_downloading=%d\n", links, firstStart,
                firstFinish, wall.nsecsElapsed() / 1e9, mostDownloading);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // "--once N": one measurement in this process; otherwise RUNS (default 3) of one link and
    // of LINKS (default 200), each in a fresh process.
    if (argc == 3 && qstrcmp(argv[1], "--once") == 0) {
        BenchBundle bundle(listingEngine(0.5, 1));
        QCoreApplication app(argc, argv);
        return measure(bundle, QByteArray(argv[2]).toInt());
    }
    QCoreApplication app(argc, argv);
    const QString links = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : u"200"_s;
    const int runs = argc >= 3 ? QByteArray(argv[2]).toInt() : 3;
    auto medians = [runs](const QString &count) {
        std::vector<double> start, finish, all;
        for (const auto &figures : runMeasurements(runs, {u"--once"_s, count})) {
            start.push_back(figures.value(u"first_start_s"_s));
            finish.push_back(figures.value(u"first_finish_s"_s));
            all.push_back(figures.value(u"all_s"_s));
        }
        return std::array<double, 3>{median(start), median(finish), median(all)};
    };
    const auto one = medians(u"1"_s);
    const auto many = medians(links);
    std::printf("first start, maxConcurrent %d, median of %d runs\n", maxConcurrent, runs);
    std::printf("1 link:     first start %.2f s, first finished %.2f s\n", one[0], one[1]);
    std::printf("%s links:  first start %.2f s (%.2fx), first finished %.2f s (%.2fx), all %.1f s\n", qPrintable(links),
                many[0], many[0] / one[0], many[1], many[1] / one[1], many[2]);
    return 0;
}
