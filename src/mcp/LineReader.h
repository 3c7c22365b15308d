#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// Splits a byte stream into lines without ever holding more than one line of at most
// maxLineBytes (plus a "\r"). An over-long line is skipped up to its "\n" and comes out
// once, marked oversized and without its bytes.
class LineReader
{
public:
    static constexpr qsizetype maxLineBytes = 1048576;

    // Fills up to `size` bytes; returns the count, 0 at the end, or -1 on an error (an end too).
    using Source = std::function<qsizetype(char *buffer, qsizetype size)>;

    struct Line
    {
        QByteArray bytes; // without "\n" and a "\r" before it
        bool oversized = false;
    };

    explicit LineReader(Source source) : m_source(std::move(source)) {}
    // The next line; a last line without "\n" counts. Nothing at the end of the input.
    std::optional<Line> next();

private:
    bool fill();

    Source m_source;
    QByteArray m_chunk;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_ended = false;
};
