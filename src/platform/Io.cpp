#include "Io.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Io {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

int lastError()
{
    return errno != 0 ? errno : EIO;
}

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads to the end, but never more than maxBytes + 1 bytes, so that a file larger than allowed
// shows. sizeHint (the size fstat gave) sets the first buffer. Nothing on a read error.
std::optional<QByteArray> readUpTo(int fd, qint64 maxBytes, qint64 sizeHint)
{
    const qint64 ceiling = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
    QByteArray content;
    content.resize(qsizetype(std::clamp<qint64>(sizeHint + 1, 1, ceiling)));
    qint64 total = 0;
    while (total < ceiling) {
        if (total == content.size())
            content.resize(qsizetype(std::min<qint64>(ceiling, qint64(content.size()) * 2)));
        const ssize_t got = ::read(fd, content.data() + total, size_t(content.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += got;
    }
    content.truncate(qsizetype(total));
    return content;
}

// The file a chain of symbolic links ends at; the path itself when it is no link. A dangling
// link gives the missing target, which is then made.
QString followLinks(const QString &path)
{
    QString current = path;
    // The kernel's own limit on links in a row.
    for (int i = 0; i < 40; ++i) {
        struct stat info;
        if (::lstat(encoded(current).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        const QString target = QFileInfo(current).symLinkTarget();
        if (target.isEmpty())
            return current;
        current = target;
    }
    return current;
}

} // namespace

QString Failure::description() const
{
    return QString::fromLocal8Bit(std::strerror(errorNumber)) + u": "_s + path;
}

Result<void> saveToFile(const QString &path, const QByteArray &data, const SaveOptions &options)
{
    const QString target = options.followLink ? followLinks(path) : path;
    const QByteArray encodedTarget = encoded(target);

    std::optional<mode_t> exactMode = options.mode;
    if (!exactMode) {
        struct stat existing;
        if (::lstat(encodedTarget.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            exactMode = existing.st_mode & 07777;
    }

    const QString temporary = QFileInfo(target).absolutePath() + u"/.kestro-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray encodedTemporary = encoded(temporary);
    errno = 0;
    const int fd = openRetrying(encodedTemporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                options.mode.value_or(0666));
    // The caller knows the file it asked for, not the temporary name beside it.
    if (fd < 0)
        return Failure{lastError(), path, Failure::Step::create};
    FileDescriptor file(fd);
    const auto fail = [&](Failure::Step step) {
        const int error = lastError();
        ::unlink(encodedTemporary.constData());
        return Failure{error, path, step};
    };

    errno = 0;
    if (exactMode && ::fchmod(file.get(), *exactMode) != 0)
        return fail(Failure::Step::create);
    errno = 0;
    if (!FileDescriptor::writeAll(file.get(), data))
        return fail(Failure::Step::write);
    // The bytes reach the disk before the name moves, so a crash cannot leave an empty file in
    // place of the old one.
    errno = 0;
    if (::fsync(file.get()) != 0)
        return fail(Failure::Step::sync);
    // Linux frees the descriptor even when close reports EINTR; retrying could close another file.
    errno = 0;
    if (::close(file.release()) != 0 && errno != EINTR)
        return fail(Failure::Step::close);
    errno = 0;
    if (::rename(encodedTemporary.constData(), encodedTarget.constData()) != 0)
        return fail(Failure::Step::rename);
    return {};
}

Result<QByteArray> readFile(const QString &path, qint64 maxSize, ReadFlag flag, struct stat *opened)
{
    if (maxSize < 0)
        return Failure{EINVAL, path, Failure::Step::open};
    const int followFlag = flag == ReadFlag::noFollowLink ? O_NOFOLLOW : 0;
    // O_NONBLOCK: a FIFO planted under the name must not hang the reader before fstat refuses it.
    const int fd = openRetrying(encoded(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | followFlag);
    if (fd < 0)
        return Failure{lastError(), path, Failure::Step::open};
    const FileDescriptor file(fd);

    // Checks go to the opened file, not the path, so a swap after the open changes nothing.
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return Failure{lastError(), path, Failure::Step::status};
    if (S_ISDIR(info.st_mode))
        return Failure{EISDIR, path, Failure::Step::status};
    if (!S_ISREG(info.st_mode))
        return Failure{EINVAL, path, Failure::Step::status};
    if (info.st_size > maxSize)
        return Failure{EFBIG, path, Failure::Step::status};

    const std::optional<QByteArray> content = readUpTo(file.get(), maxSize, info.st_size);
    if (!content)
        return Failure{lastError(), path, Failure::Step::read};
    if (content->size() > maxSize)
        return Failure{EFBIG, path, Failure::Step::read};
    if (opened)
        *opened = info;
    return *content;
}

Result<void> makePath(const QString &path, mode_t mode, QStringList *made)
{
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct stat info;
        if (::stat(encoded(current).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return Failure{ENOTDIR, current, Failure::Step::makeFolder};
            break;
        }
        // ENOTDIR: a file stands somewhere above; going up names that file in the failure.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            return Failure{error, current, Failure::Step::makeFolder};
        missing.prepend(current);
        const qsizetype slash = current.lastIndexOf(u'/');
        if (slash <= 0)
            break;
        current = current.left(slash);
    }
    for (const QString &folder : std::as_const(missing)) {
        if (::mkdir(encoded(folder).constData(), mode) != 0) {
            const int error = errno;
            // Another process may have made it in the meantime.
            if (error == EEXIST && isDirectory(folder))
                continue;
            return Failure{error == EEXIST ? ENOTDIR : error, folder, Failure::Step::makeFolder};
        }
        if (made)
            made->append(folder);
    }
    return {};
}

bool isDirectory(const QString &path)
{
    struct stat info;
    return ::stat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace Io
