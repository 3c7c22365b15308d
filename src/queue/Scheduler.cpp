#include "Scheduler.h"

#include <algorithm>

namespace {

// Only downloads hold a download slot: analyses are bounded by the probe slots, and a long
// list being analysed must not hold back the items that are ready.
int slotsTaken(const Scheduler::Running &running)
{
    return running.downloads;
}

} // namespace

int Scheduler::limit(int maxConcurrent)
{
    return std::max(1, maxConcurrent);
}

bool Scheduler::hasRoom(const Rules &rules, const Running &running)
{
    return rules.engineReady && !rules.paused && slotsTaken(running) < limit(rules.maxConcurrent);
}

QList<qsizetype> Scheduler::next(const Rules &rules, const Running &running, qsizetype count,
                                 const std::function<bool(qsizetype)> &ready)
{
    QList<qsizetype> starts;
    if (!hasRoom(rules, running))
        return starts;
    const qsizetype free = limit(rules.maxConcurrent) - slotsTaken(running);
    // The top of the list first: within a playlist that is its first entry.
    for (qsizetype index = 0; index < count && starts.size() < free; ++index) {
        if (ready(index))
            starts.append(index);
    }
    return starts;
}
