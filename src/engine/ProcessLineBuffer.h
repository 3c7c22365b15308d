#pragma once

#include <QByteArray>
#include <QMutex>
#include <QStringList>

// Splits a child's output stream into lines across reads of any size. A line longer than
// the cap keeps only its first bytes; the rest, up to the next line feed, is dropped.
class ProcessLineBuffer
{
public:
    // Far above what the engine prints on one line (paths, signed links, error texts),
    // small enough that an endless line costs nothing.
    static constexpr qsizetype defaultLineCap = 32 * 1024;

    explicit ProcessLineBuffer(qsizetype lineCap = defaultLineCap) : m_lineCap(lineCap) {}

    // The complete, non-empty lines that this data finished, in order. At end of file
    // the unfinished rest is returned as it is.
    QStringList append(QByteArrayView data, bool endOfFile = false);

private:
    void keep(QByteArrayView bytes);

    QMutex m_lock;
    const qsizetype m_lineCap;
    QByteArray m_pending;    // the unfinished line, at most m_lineCap bytes
    bool m_cut = false;      // the unfinished line was longer than the cap
};
