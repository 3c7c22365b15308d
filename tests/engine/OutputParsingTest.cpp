/*
 * Checks the pieces that turn engine output into data. YtDlpProgress::parse reads [KTPROG] and
 * [KTPOST] marker lines into a progress value with an optional completed fraction.
 * ProcessLineBuffer cuts raw reads into decoded lines at line feeds and keeps a bounded prefix of
 * each line. RunResult::tailOf condenses output into its last non-empty lines.
 */
#include "engine/ProcessLineBuffer.h"
#include "engine/RunResult.h"
#include "engine/YtDlpProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// An empty fraction means parse gives no completed share for the line.
struct ProgressCase
{
    const char *line;
    std::optional<YtDlpProgress> expected;
    std::optional<double> fraction;
};

YtDlpProgress progress(YtDlpProgress::Phase phase, qint64 downloaded, qint64 total, bool estimated, double speed,
                       std::optional<double> eta, qint64 fragmentIndex = 0, qint64 fragmentCount = 0)
{
    return {phase, downloaded, total, estimated, speed, eta, fragmentIndex, fragmentCount};
}

using Phase = YtDlpProgress::Phase;

// The lines a buffer gives for these reads, the end of output included.
QStringList linesOf(const QList<QByteArray> &reads)
{
    // Each call uses a fresh buffer, so no partial line carries over between cases.
    ProcessLineBuffer buffer;
    QStringList lines;
    for (const QByteArray &read : reads)
        lines += buffer.append(read);
    // The end-of-output call releases a last line that had no feed.
    lines += buffer.append({}, true);
    return lines;
}

} // namespace

TEST(YtDlpProgress, ParsesMarkerLines)
{
    // First case: downloaded 1048576 with no total, so the estimate 5242880 becomes an estimated
    // total and the fraction is 0.2. Third case: no total but fragments 3 of 40 give 0.075. A line
    // with four fields is rejected. Negative, infinite, non-numeric, leading-space and 2^63 values
    // read as 0 or unknown. 123.9 truncates to 123, "1e1" is an eta of 10, an unknown phase reads
    // as downloading, and 2000 of 1000 gives 1.0.
    const ProgressCase cases[] = {
        {"[KTPROG]downloading|1048576|NA|5242880|20000.5|12|NA|NA",
         progress(Phase::downloading, 1048576, 5242880, true, 20000.5, 12), 0.2},
        {"[KTPROG]finished|500|500|NA|NA|NA", progress(Phase::finished, 500, 500, false, 0, std::nullopt), 1.0},
        {"[KTPROG]downloading|10|0|0|NA|NA|3|40", progress(Phase::downloading, 10, 0, false, 0, std::nullopt, 3, 40),
         0.075},
        {"[KTPROG]downloading|1|2|3|4", std::nullopt, std::nullopt},
        {"[KTPROG]downloading|-5|inf|abc|NA|-1", progress(Phase::downloading, 0, 0, false, 0, std::nullopt), std::nullopt},
        {"[KTPROG]downloading|123.9|1000|NA|+2.5|1e1", progress(Phase::downloading, 123, 1000, false, 2.5, 10), 0.123},
        {"[KTPROG]whatever|5|0|NA|nan|NA|7", progress(Phase::downloading, 5, 0, false, 0, std::nullopt), std::nullopt},
        {"[KTPROG]downloading| 5|9223372036854775808|NA|NA|NA", progress(Phase::downloading, 0, 0, false, 0, std::nullopt),
         std::nullopt},
        {"[KTPROG]downloading|2000|1000|NA|NA|NA||", progress(Phase::downloading, 2000, 1000, false, 0, std::nullopt), 1.0},
        {"[KTPOST]started", progress(Phase::processing, 0, 0, false, 0, std::nullopt), std::nullopt},
        {"[KTPOST]", progress(Phase::processing, 0, 0, false, 0, std::nullopt), std::nullopt},
        {"[download] Destination: x.mp4", std::nullopt, std::nullopt},
        {" [KTPROG]downloading|1|2|3|4|5", std::nullopt, std::nullopt},
    };
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<YtDlpProgress> parsed = YtDlpProgress::parse(QString::fromUtf8(c.line));
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(*parsed, *c.expected);
        ASSERT_EQ(parsed->fraction().has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_NEAR(*parsed->fraction(), *c.fraction, 1e-12);
        }
    }
}

TEST(ProcessLineBuffer, SplitsOnlyAtLineFeeds)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> reads; // the last read is followed by end of file
        QStringList lines;
    };
    // Empty lines are dropped, and a \r is removed only before a feed, so a final \r at end of
    // file and one inside a line stay. U+2028 and U+0085 at the ends are trimmed.
    const Case cases[] = {
        {"carriage returns and empty lines", {"a\r\nb\n\nc"}, {u"a"_s, u"b"_s, u"c"_s}},
        {"line split across reads", {"hel", "lo wor", "ld\nnext"}, {u"hello world"_s, u"next"_s}},
        {"final line kept as received", {"x\ny\r"}, {u"x"_s, u"y\r"_s}},
        {"carriage return inside a line stays", {"50%\r60%\n"}, {u"50%\r60%"_s}},
        {"invalid UTF-8 replaced", {"caf\xff\n"}, {u"caf\uFFFD"_s}},
        {"UTF-8 split across reads", {"\xe4\xb8", "\xad\n"}, {u"\u4e2d"_s}},
        {"unicode separators trimmed at ends", {"\xe2\x80\xa8z\xc2\x85\n"}, {u"z"_s}},
        {"nothing at all", {""}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.reads), c.lines);
    }
}

TEST(ProcessLineBuffer, ReturnsALineOnlyWhenItsFeedArrives)
{
    ProcessLineBuffer buffer;
    EXPECT_TRUE(buffer.append("partial").isEmpty());
    EXPECT_EQ(buffer.append(" line\nrest"), QStringList{u"partial line"_s});
    EXPECT_EQ(buffer.append({}, true), QStringList{u"rest"_s});
    // After the flush the buffer is empty, so a second end call yields nothing.
    EXPECT_TRUE(buffer.append({}, true).isEmpty());
}

TEST(ProcessLineBuffer, KeepsABoundedPrefixOfLongLines)
{
    constexpr qsizetype cap = ProcessLineBuffer::defaultLineCap;
    const QByteArray full(cap, 'a');
    const QByteArray progress = "[download]  42.0% of 10.00MiB\r";
    QByteArray progressRun;
    // The run grows until it exceeds the cap, so its \r-separated progress never reaches a feed
    // within the cap.
    while (progressRun.size() <= cap)
        progressRun += progress;
    QList<QByteArray> manyReads;
    // About three caps' worth of 1000-byte reads come before the feed.
    for (int i = 0; i < 3 * cap / 1000; ++i)
        manyReads.append(QByteArray(1000, 'a'));
    manyReads.append("\nnext\n");

    struct Case
    {
        const char *name;
        QList<QByteArray> reads; // the last read is followed by end of file
        QList<QByteArray> lines;
    };
    // Each over-long line keeps only its first cap bytes and drops the rest up to the feed. With
    // cap − 2 bytes and six more, two "b" bytes are kept. A three-byte character starting at cap −
    // 1 would end past the cap and is dropped whole, while one starting at cap − 3 ends exactly at
    // the cap and stays.
    const Case cases[] = {
        {"at the cap", {full + "\nnext\n"}, {full, "next"}},
        {"one over the cap", {full + "b\nnext\n"}, {full, "next"}},
        {"at the cap with CRLF", {full + "\r\nnext\r\n"}, {full, "next"}},
        {"over the cap across many reads", manyReads, {full, "next"}},
        {"the feed in the read that passes the cap", {full.first(cap - 2), "bbbbbb\nnext"}, {full.first(cap - 2) + "bb", "next"}},
        {"over the cap at end of file", {full + full}, {full}},
        {"carriage-return progress past the cap", {progressRun, progressRun + "\ndone\n"}, {progressRun.first(cap), "done"}},
        {"carriage-return progress below the cap", {progress + progress + "\n"}, {progress + progress.chopped(1)}},
        {"a character across the cap goes whole", {full.first(cap - 1), "\xe4\xb8\xad\n"}, {full.first(cap - 1)}},
        {"a character that ends at the cap stays", {full.first(cap - 3) + "\xe4\xb8", "\xad!\n"},
         {full.first(cap - 3) + "\xe4\xb8\xad"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = linesOf(c.reads);
        QStringList expected;
        for (const QByteArray &line : c.lines)
            expected.append(QString::fromUtf8(line));
        ASSERT_EQ(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i] == expected[i]) << "line " << i << ": " << lines[i].size() << " characters, "
                                                 << expected[i].size() << " expected";
    }
}

TEST(RunResult, TailIsTheLastThreeNonEmptyLines)
{
    // x, y, z and w are the non-empty lines, the last three are joined with spaces, and a lone \r
    // also splits lines.
    EXPECT_EQ(RunResult::tailOf("x\n\ny\nz\nw\n"), u"y z w"_s);
    EXPECT_EQ(RunResult::tailOf("a\rb\r\nc"), u"a b c"_s);
    EXPECT_EQ(RunResult::tailOf("only\n"), u"only"_s);
    EXPECT_EQ(RunResult::tailOf("\n\n"), QString());
}
