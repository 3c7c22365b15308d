#pragma once

#include <QList>

#include <functional>

// The choice of which downloads start next. It sees only counts of running jobs and which
// items of the list could start, so every rule can be tried with a table of cases.
class Scheduler
{
public:
    struct Rules
    {
        int maxConcurrent = 1;
        bool engineReady = true;
        bool paused = false;
    };

    // The queue's running jobs, including those of items no longer listed. Analyses do not
    // count against the download limit; they are here so that the rule can say so.
    struct Running
    {
        int downloads = 0;
        int probing = 0;         // analyses running their probe
        int waitingForProbe = 0; // analyses waiting for a probe slot
    };

    // The download limit: the setting, but at least one.
    static int limit(int maxConcurrent);
    // Whether anything could start now; spares walking a long list when nothing can.
    static bool hasRoom(const Rules &rules, const Running &running);
    // Indexes of the items (0 is the top of the list) whose downloads start now. `ready` says
    // whether an item is analysed and without a job; the walk stops once the slots are filled.
    static QList<qsizetype> next(const Rules &rules, const Running &running, qsizetype count,
                                 const std::function<bool(qsizetype)> &ready);
};
