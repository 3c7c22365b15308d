#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A process as another process can recognise it later: its id and its start time (field 22 of
// /proc/<pid>/stat, clock ticks since boot), so that a recycled process id does not count as
// the same process.
struct ProcessIdentity
{
    qint64 pid = 0;
    QString started; // empty when the start time could not be read

    // This process.
    static ProcessIdentity current();
    // Whether that process still runs: same id, same start time, not a zombie. Where /proc
    // cannot tell, any live process of that id counts.
    bool isRunning() const;

    // {"pid": <integer>, "started": <string>}, and back: nothing unless both members are
    // there with those types and the id is a positive process id.
    QJsonObject toJson() const;
    static std::optional<ProcessIdentity> fromJson(const QJsonObject &object);

    bool operator==(const ProcessIdentity &) const = default;
};
