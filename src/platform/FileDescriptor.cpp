/*
 * Owns a descriptor, closing it on scope exit, and loops write(2) and poll(2) past interruptions,
 * short writes and full non-blocking ends.
 */
#include "FileDescriptor.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    // A close error after the work is done is of no interest here; release() is for that.
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileDescriptor::waitUntilReady(int fd, short events)
{
    struct pollfd watched{fd, events, 0};
    // No timeout; only EINTR restarts the wait, and any other poll error returns at once.
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
}

bool FileDescriptor::writeAll(int fd, const QByteArray &data)
{
    const char *cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitUntilReady(fd, POLLOUT);
                continue;
            }
            return false;
        }
        // A short write moves the cursor, so the next write resumes where the last one stopped.
        cursor += written;
        left -= written;
    }
    return true;
}
