/*
 * Tests how a DownloadJob that is never started applies engine progress and log lines to its
 * DownloadItem. It covers the status moves between analyzing, downloading and processing, the
 * progress fraction, taking the title from the first destination line, trimming the log, and
 * ignoring everything once the item is paused.
 */
#include "QueueFixture.h"

#include "queue/DownloadJob.h"

using namespace Qt::StringLiterals;

TEST_F(QueueFixture, DownloadJobAppliesProgressAndLog)
{
    DownloadItem owned(server.url(u"/hang/item"_s), output);
    DownloadItem *item = &owned;
    item->setStatus(DownloadStatus::analyzing);
    // A job that is never started: what matters is how it applies the engine's words.
    DownloadJob job(item, *service, DownloadOptions());

    YtDlpProgress processing;
    processing.phase = YtDlpProgress::Phase::processing;
    job.handle(processing);
    EXPECT_EQ(item->status(), DownloadStatus::analyzing);

    // 50 of 200 bytes gives progress 0.25. The true marks the total as estimated, and 4.0 is the
    // ETA.
    YtDlpProgress downloading{YtDlpProgress::Phase::downloading, 50, 200, true, 10, 4.0, 0, 0};
    job.handle(downloading);
    EXPECT_EQ(item->status(), DownloadStatus::downloading);
    EXPECT_EQ(item->progress(), 0.25);
    EXPECT_TRUE(item->progressKnown());
    EXPECT_TRUE(item->totalIsEstimated());
    EXPECT_EQ(item->eta(), 4.0);

    // Processing reported mid-download keeps the status at downloading. Only after the finished
    // report, which sets progress to 1.0, does processing take effect.
    job.handle(processing);
    EXPECT_EQ(item->status(), DownloadStatus::downloading);
    YtDlpProgress finished;
    finished.phase = YtDlpProgress::Phase::finished;
    job.handle(finished);
    EXPECT_EQ(item->progress(), 1.0);
    EXPECT_EQ(item->status(), DownloadStatus::downloading);
    job.handle(processing);
    EXPECT_EQ(item->status(), DownloadStatus::processing);
    // A new download phase after processing switches the status back.
    job.handle(downloading);
    EXPECT_EQ(item->status(), DownloadStatus::downloading);

    // The title is the file name without its last extension, so ".f137" stays. Later destinations
    // do not replace it, and the site is the link's host.
    job.appendLog(u"[download] Destination: /out/.kestro-partials/X/Some Clip.f137.mp4"_s);
    EXPECT_EQ(item->title(), u"Some Clip.f137"_s);
    job.appendLog(u"[download] Destination: /out/Other.mp4"_s);
    EXPECT_EQ(item->title(), u"Some Clip.f137"_s);
    EXPECT_EQ(item->site(), u"127.0.0.1"_s);

    // 100 lines of 99 characters plus a newline make 10000 characters. The log is cut back so its
    // size lies between logKeep and logLimit, and it still ends with the newest line.
    const QString line(99, u'x');
    for (int i = 0; i < 100; ++i)
        job.appendLog(line);
    EXPECT_LE(job.log().size(), DownloadJob::logLimit);
    EXPECT_GE(job.log().size(), DownloadJob::logKeep);
    EXPECT_TRUE(job.log().endsWith(line + u'\n'));

    // Once paused, the item ignores progress, and log lines are no longer appended.
    item->setStatus(DownloadStatus::paused);
    job.handle(downloading);
    job.appendLog(u"late"_s);
    EXPECT_EQ(item->status(), DownloadStatus::paused);
    EXPECT_FALSE(job.log().endsWith(u"late\n"_s));
}
