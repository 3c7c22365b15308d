#include "LineReader.h"

#include <algorithm>
#include <utility>

namespace {

constexpr qsizetype readChunkBytes = 65536;

} // namespace

std::optional<LineReader::Line> LineReader::next()
{
    // A line may end in "\r\n", so one byte more than the limit is kept while looking for "\n".
    constexpr qsizetype keptBytes = maxLineBytes + 1;
    const auto finish = [](QByteArray bytes) {
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.size() > maxLineBytes)
            return Line{{}, true};
        return Line{std::move(bytes), false};
    };

    bool discarding = false;
    qsizetype scanned = m_start;
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n', scanned);
        if (newline >= 0) {
            const qsizetype start = m_start;
            m_start = newline + 1;
            if (discarding)
                return Line{{}, true};
            return finish(m_buffer.sliced(start, newline - start));
        }
        // No "\n" yet: keep the partial line at the front of the buffer, or drop it when it
        // is already too long to be answered.
        if (m_buffer.size() - m_start > keptBytes)
            discarding = true;
        if (discarding)
            m_buffer.clear();
        else
            m_buffer.remove(0, m_start);
        m_start = 0;
        scanned = m_buffer.size();
        if (!fill()) {
            if (discarding)
                return Line{{}, true};
            if (m_buffer.isEmpty())
                return std::nullopt;
            const QByteArray last = std::exchange(m_buffer, QByteArray());
            return finish(last);
        }
    }
}

bool LineReader::fill()
{
    if (m_ended)
        return false;
    // One fixed piece for every read; small reads from a pipe then cost no reallocation.
    if (m_chunk.isEmpty())
        m_chunk.resize(readChunkBytes);
    const qsizetype got = m_source(m_chunk.data(), readChunkBytes);
    if (got <= 0) {
        m_ended = true;
        return false;
    }
    m_buffer.append(m_chunk.constData(), std::min(got, readChunkBytes));
    return true;
}
