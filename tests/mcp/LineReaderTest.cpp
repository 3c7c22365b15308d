// The line framing of the MCP server's standard input.
#include "mcp/LineReader.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>
#include <cstring>
#include <string>

// Each case is fed through reads of at most 1, 4093 and 65536 bytes; 4093 divides none of the
// sizes here, so line ends and CRLF pairs fall across reads.
TEST(LineReader, SplitsLinesWithoutHoldingOverlongOnes)
{
    using Line = LineReader::Line;
    const qsizetype max = LineReader::maxLineBytes;
    const QByteArray longest(max, 'x');
    const QByteArray tooLong(max + 1, 'x');
    // An oversized line carries no bytes, only the flag; the rest of it up to the next LF is
    // dropped.
    const Line over{{}, true};
    // One CR is removed, and only right before an LF or at the very end: "a\r\r\n" yields "a\r",
    // and "\r\n" yields one empty line.
    const struct
    {
        const char *what;
        QByteArray input;
        QList<Line> lines;
    } cases[] = {
        {"nothing", "", {}},
        {"LF and CRLF", "a\nb\r\n\nc\n", {{"a"}, {"b"}, {""}, {"c"}}},
        {"last line without LF", "a\nb", {{"a"}, {"b"}}},
        {"CR only at the end", "a\r\r\n", {{"a\r"}}},
        {"CR in the middle stays", "a\rb\n", {{"a\rb"}}},
        {"lone CRLF", "\r\n", {{""}}},
        {"last line with CR only", "a\r", {{"a"}}},
        {"longest line", longest + "\nok\n", {{longest}, {"ok"}}},
        {"longest line with CRLF", longest + "\r\nok", {{longest}, {"ok"}}},
        {"one byte too long", tooLong + "\nok\n", {over, {"ok"}}},
        {"one byte too long with CRLF", tooLong + "\r\nok\n", {over, {"ok"}}},
        {"too long twice", tooLong + tooLong + "\n" + tooLong + "\n", {over, over}},
        {"too long at the end", "a\n" + tooLong + tooLong, {{"a"}, over}},
    };
    for (const auto &c : cases) {
        for (const qsizetype chunk : {qsizetype(1), qsizetype(4093), qsizetype(65536)}) {
            // One-byte reads are skipped for inputs over 4096 bytes, which would need millions of
            // calls.
            if (chunk == 1 && c.input.size() > 4096)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
            qsizetype offset = 0;
            qsizetype largestRequest = 0;
            // Stands in for a read call: copies min(size, chunk, bytes left) and returns 0 once
            // the input is used up.
            LineReader reader([&](char *buffer, qsizetype size) {
                largestRequest = std::max(largestRequest, size);
                const qsizetype count = std::min({size, chunk, c.input.size() - offset});
                std::memcpy(buffer, c.input.constData() + offset, size_t(count));
                offset += count;
                return count;
            });
            QList<Line> lines;
            while (const std::optional<Line> line = reader.next())
                lines.append(*line);
            ASSERT_EQ(lines.size(), c.lines.size());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].oversized, c.lines[i].oversized) << i;
                EXPECT_TRUE(lines[i].bytes == c.lines[i].bytes) << i;
            }
            // The whole input is consumed, including the bytes of lines dropped as oversized.
            EXPECT_EQ(offset, c.input.size());
            // After the end, further calls keep returning nothing.
            EXPECT_FALSE(reader.next());
            // The reader never asks for more than 65536 bytes at a time, whatever the line length.
            EXPECT_LE(largestRequest, 1 << 16);
        }
    }
}

// A return of -1 ends the input like 0 does: "b" without a newline is still delivered, and calls
// staying at 2 shows no retry after the error.
TEST(LineReader, ReadErrorEndsTheInput)
{
    int calls = 0;
    LineReader reader([&](char *buffer, qsizetype) -> qsizetype {
        if (++calls > 1)
            return -1;
        std::memcpy(buffer, "a\nb", 3);
        return 3;
    });
    EXPECT_TRUE(reader.next()->bytes == "a");
    EXPECT_TRUE(reader.next()->bytes == "b");
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(calls, 2);
}
