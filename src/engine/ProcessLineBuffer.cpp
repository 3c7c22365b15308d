/*
 * Collects bytes from a child's output into lines under a lock, whatever the size of each read.
 * keep() adds bytes to the unfinished line until the cap is reached, then marks the line as cut
 * and ignores the rest until the next line feed. append() closes a line at each '\n', decodes it,
 * trims the line-break characters at its ends and drops empty lines. At end of file the rest is
 * returned untrimmed.
 */
#include "ProcessLineBuffer.h"

#include <QMutexLocker>

namespace {

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Only the ends are trimmed, so "a\rb\r" becomes "a\rb": carriage returns inside a line stay.
QString trimNewlines(QString text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isNewline(text[begin]))
        ++begin;
    while (end > begin && isNewline(text[end - 1]))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

// A cut may end inside a multi-byte character; that character goes too, so the kept part
// decodes without a replacement character at its end.
void dropIncompleteCharacter(QByteArray &bytes)
{
    // The loop walks back over at most three continuation bytes. For example, a cut after E2 82 of
    // the three-byte E2 82 AC finds one continuation byte while E2 needs two, so both bytes go.
    qsizetype lead = bytes.size();
    qsizetype following = 0;
    while (lead > 0 && following < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++following;
    }
    // A buffer made only of continuation bytes has no lead byte to check and stays as it is.
    if (lead == 0)
        return;
    const auto first = static_cast<unsigned char>(bytes[lead - 1]);
    const qsizetype needed = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
    if (needed > following)
        bytes.truncate(lead - 1);
}

} // namespace

void ProcessLineBuffer::keep(QByteArrayView bytes)
{
    // Once the line has been cut, every byte up to the next line feed is dropped.
    if (m_cut)
        return;
    const qsizetype room = m_lineCap - m_pending.size();
    if (bytes.size() <= room) {
        m_pending.append(bytes);
        return;
    }
    m_pending.append(bytes.first(room));
    dropIncompleteCharacter(m_pending);
    m_cut = true;
}

QStringList ProcessLineBuffer::append(QByteArrayView data, bool endOfFile)
{
    QMutexLocker locker(&m_lock);

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype feed = data.indexOf('\n'); feed >= 0; feed = data.indexOf('\n', start)) {
        keep(data.sliced(start, feed - start));
        // fromUtf8 replaces invalid sequences with U+FFFD.
        QString line = trimNewlines(QString::fromUtf8(m_pending));
        if (!line.isEmpty())
            lines.append(std::move(line));
        // truncate(0) keeps the allocation, unlike clear() at end of file.
        m_pending.truncate(0); // keeps its room for the next line
        m_cut = false;
        start = feed + 1;
    }
    keep(data.sliced(start));

    if (endOfFile) {
        // This last piece is neither trimmed nor checked for being blank, only for being empty.
        if (!m_pending.isEmpty())
            lines.append(QString::fromUtf8(m_pending));
        m_pending.clear();
        m_cut = false;
    }
    return lines;
}
