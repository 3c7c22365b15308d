#include "queue/ProbeSlots.h"
#include "queue/Scheduler.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "TestEnvironment.h"

namespace {

// The list as a row of letters, the top first: R an analysed item without a job, anything
// else an item that cannot start (a analysing, d downloading, f finished, P paused). The answer marks each item that starts with S.
QString startsFor(const Scheduler::Rules &rules, const Scheduler::Running &running, const QString &list)
{
    QString marks(list.size(), u'.');
    const QList<qsizetype> starts = Scheduler::next(rules, running, list.size(), [&](qsizetype index) { return list[index] == u'R'; });
    for (qsizetype index : starts)
        marks[index] = u'S';
    return marks;
}

} // namespace

TEST(Scheduler, WhatStartsNext)
{
    struct Row
    {
        const char *name;
        Scheduler::Rules rules;
        Scheduler::Running running; // downloads, probing, waiting for a probe slot
        const char *list;
        const char *starts;
    };
    const Row rows[] = {
        {"limit 2, nothing running, five analysed: the top two start", {2}, {}, "RRRRR", "SS..."},
        {"limit 2, two finished, one waiting: the third starts", {2}, {}, "ffR", "..S"},
        {"limit 2, one running: one more starts", {2}, {1, 0, 0}, "dRR", ".S."},
        {"limit 2, two running: nothing starts", {2}, {2, 0, 0}, "ddRR", "...."},
        {"limit 0 means one", {0}, {}, "RR", "S."},
        {"a negative limit means one", {-3}, {}, "RR", "S."},
        {"the top of the list first, past items that cannot start", {1}, {}, "PfRR", "..S."},
        // Analyses, running or waiting for a probe slot, never hold back a download.
        {"limit 3, three probing: an analysed item starts", {3}, {0, 3, 0}, "aaaR", "...S"},
        {"limit 3, one probing, two waiting for a probe slot: it starts", {3}, {0, 1, 2}, "aaaR", "...S"},
        {"limit 3, one probing: three start", {3}, {0, 1, 0}, "aRRRR", ".SSS."},
        {"limit 2, one download, six probing, 194 waiting: one more starts", {2}, {1, 6, 194}, "aaRdaR", "..S..."},
        {"limit 2, two downloads and probes waiting: nothing starts", {2}, {2, 4, 10}, "ddaaR", "....."},
        {"engine not ready: nothing starts", {2, false, false}, {}, "RR", ".."},
        {"paused: nothing starts", {2, true, true}, {}, "RR", ".."},
        {"more running than the limit (the limit was lowered): nothing starts", {1}, {3, 0, 0}, "dddR", "...."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(startsFor(row.rules, row.running, QString::fromLatin1(row.list)), QString::fromLatin1(row.starts));
        // The shortcut that spares walking the list never skips a start.
        if (QString::fromLatin1(row.starts).contains(u'S')) {
            EXPECT_TRUE(Scheduler::hasRoom(row.rules, row.running));
        }
    }
}

// Fake downloads that end a few milliseconds after they start, pumped the way the queue
// pumps: after every end. Never more than the limit run; all end; the top starts first.
TEST(Scheduler, FakeJobsRunThroughInListOrder)
{
    for (int limit : {1, 2, 3}) {
        SCOPED_TRACE(limit);
        enum class State { ready, running, done };
        std::vector<State> list(7, State::ready);
        QList<qsizetype> startOrder;
        int running = 0;
        int mostRunning = 0;
        std::function<void()> pump = [&] {
            const Scheduler::Running counts{running, 0, 0};
            const QList<qsizetype> starts = Scheduler::next({limit}, counts, qsizetype(list.size()),
                                                            [&](qsizetype index) { return list[size_t(index)] == State::ready; });
            for (qsizetype index : starts) {
                list[size_t(index)] = State::running;
                startOrder.append(index);
                mostRunning = std::max(mostRunning, ++running);
                QTimer::singleShot(1 + int(index % 3), [&, index] {
                    list[size_t(index)] = State::done;
                    --running;
                    pump();
                });
            }
        };
        pump();
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return startOrder.size() == qsizetype(list.size()) && running == 0; }));
        EXPECT_EQ(mostRunning, limit);
        EXPECT_EQ(startOrder, (QList<qsizetype>{0, 1, 2, 3, 4, 5, 6}));
    }
}

TEST(ProbeSlots, GrantsInOrderUpToTheBound)
{
    int bound = 2;
    ProbeSlots slots([&] { return bound; });
    QList<int> granted;
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    auto third = std::make_unique<QObject>();
    auto fourth = std::make_unique<QObject>();
    auto fifth = std::make_unique<QObject>();
    slots.request(first.get(), [&] { granted.append(1); });
    slots.request(second.get(), [&] { granted.append(2); });
    slots.request(third.get(), [&] { granted.append(3); });
    slots.request(fourth.get(), [&] { granted.append(4); });
    slots.request(fifth.get(), [&] { granted.append(5); });
    EXPECT_EQ(granted, (QList<int>{1, 2}));
    EXPECT_EQ(slots.running(), 2);
    EXPECT_EQ(slots.waiting(), 3);

    // A withdrawn request and one whose asker is gone are never granted.
    slots.withdraw(third.get());
    fourth.reset();
    slots.release();
    EXPECT_EQ(granted, (QList<int>{1, 2, 5}));
    EXPECT_EQ(slots.running(), 2);
    EXPECT_EQ(slots.waiting(), 0);

    // A slot released inside its own grant goes to the next in line at once.
    auto sixth = std::make_unique<QObject>();
    auto seventh = std::make_unique<QObject>();
    slots.request(sixth.get(), [&] {
        granted.append(6);
        slots.release();
    });
    slots.request(seventh.get(), [&] { granted.append(7); });
    bound = 3;
    slots.release();
    EXPECT_EQ(granted, (QList<int>{1, 2, 5, 6, 7}));
    EXPECT_EQ(slots.running(), 2);
}
