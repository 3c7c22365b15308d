/*
 * An exclusive, non-blocking flock on a file in the runtime folder marks the one running instance.
 * acquire keeps the locked descriptor in m_file, so the lock lasts while the object holds it, and
 * records any failure in m_failure and m_failureReason. state probes with a temporary descriptor
 * and releases the lock at once if it gets it. It reports free, held or unusable. The holder
 * writes its pid into the file as a plain note that holderPid reads back.
 */
#include "InstanceLock.h"

#include "platform/Launcher.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The runtime folder may be the private fallback below the temporary directory, which
// nobody made yet.
void makeRuntimeDir()
{
    const QString dir = Paths::runtimeDir();
    // Permissions are set only on a folder this call created; an existing one is left as it is.
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int openLockFile()
{
    makeRuntimeDir();
    // O_NOFOLLOW refuses a symlink at the lock path. O_CLOEXEC keeps started programs from
    // inheriting the descriptor and with it the lock.
    return ::open(QFile::encodeName(InstanceLock::path()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// 0 once locked, else the error of flock(2).
int lockExclusively(int fd)
{
    int result;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; only an interrupted call is
        // retried.
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString InstanceLock::path()
{
    return Launcher::instanceLockPath();
}

bool InstanceLock::acquire()
{
    // A second call while holding the lock returns true without opening the file again.
    if (m_file)
        return true;
    auto file = std::make_unique<FileDescriptor>(openLockFile());
    if (!file->isValid()) {
        m_failure = State::unusable;
        m_failureReason = systemReason(errno);
        return false;
    }
    if (const int error = lockExclusively(file->get()); error != 0) {
        // Only EWOULDBLOCK means another holder, with no reason text. Any other error makes the
        // lock unusable.
        m_failure = error == EWOULDBLOCK ? State::held : State::unusable;
        m_failureReason = m_failure == State::unusable ? systemReason(error) : QString();
        return false;
    }
    // Only a note for whoever looks (tests stop the instance by it); the lock itself is the flock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncating first keeps old digits from surviving: "12\n" written over "4567\n" would leave
    // "12\n7\n".
    if (::ftruncate(file->get(), 0) == 0)
        FileDescriptor::writeAll(file->get(), pid);
    m_file = std::move(file);
    m_failure = State::free;
    m_failureReason.clear();
    return true;
}

InstanceLock::State InstanceLock::state(QString *reason)
{
    const FileDescriptor file(openLockFile());
    if (!file.isValid()) {
        if (reason)
            *reason = systemReason(errno);
        return State::unusable;
    }
    const int error = lockExclusively(file.get());
    if (error == 0) {
        ::flock(file.get(), LOCK_UN);
        return State::free;
    }
    if (error == EWOULDBLOCK)
        return State::held;
    if (reason)
        *reason = systemReason(error);
    return State::unusable;
}

qint64 InstanceLock::holderPid()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // At most 32 bytes are read. A file that cannot be opened or holds no number gives 0.
    return file.read(32).trimmed().toLongLong();
}
