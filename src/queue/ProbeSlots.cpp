/*
 * Hands out probe slots in request order. Requests wait in a deque, and grant() serves those whose
 * asker still lives while the running count stays below the current limit. release() frees a slot
 * and grants again.
 */
#include "ProbeSlots.h"

#include <algorithm>

ProbeSlots::ProbeSlots(std::function<int()> limit)
    : m_limit(std::move(limit))
{
}

void ProbeSlots::request(QObject *asker, std::function<void()> granted)
{
    m_line.push_back({asker, std::move(granted)});
    grant();
}

void ProbeSlots::withdraw(QObject *asker)
{
    // Also drops entries whose asker is already destroyed.
    std::erase_if(m_line, [asker](const Request &request) { return request.asker == asker || !request.asker; });
}

void ProbeSlots::release()
{
    if (m_running > 0)
        --m_running;
    grant();
}

int ProbeSlots::waiting() const
{
    return static_cast<int>(std::count_if(m_line.cbegin(), m_line.cend(), [](const Request &request) { return !request.asker.isNull(); }));
}

void ProbeSlots::grant()
{
    // A grant may release at once (a cancelled asker); the outer loop keeps granting.
    if (m_granting)
        return;
    m_granting = true;
    while (m_running < m_limit() && !m_line.empty()) {
        Request next = std::move(m_line.front());
        m_line.pop_front();
        // A destroyed asker's request is skipped without taking a slot.
        if (!next.asker)
            continue;
        ++m_running;
        next.granted();
    }
    m_granting = false;
}
