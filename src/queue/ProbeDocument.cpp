/*
 * Writes the probe's document to a uniquely named staging file and renames it into place. It then
 * remembers the file's device, inode, size and write time, so later checks and deletion act only
 * on that very file, never on something put at its name afterwards.
 */
#include "ProbeDocument.h"

#include "shared/BrowserBridge.h"
#include "shared/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool isOwnFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid();
}

} // namespace

std::optional<ProbeDocument> ProbeDocument::store(const QString &folder, const QByteArray &document,
                                                  Clock::time_point now)
{
    const QString path = folder + u'/' + fileName;
    const QString staging = path + u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        // Makes the parent first, then the folder itself unless a link stands there. The check
        // below then rejects a link or a folder of another user.
        BrowserBridge::privateDirectory(QFileInfo(folder).path());
        if (!QFileInfo(folder).isSymLink())
            BrowserBridge::privateDirectory(folder);
        // A planted link must never lead the document elsewhere.
        if (!isOwnFolder(folder))
            return std::nullopt;
        BrowserBridge::writePrivate(document, staging);
    } catch (const Error &) {
        QFile::remove(staging);
        return std::nullopt;
    }
    // The rename replaces whatever stands at the name (a link included) and never follows it.
    struct stat status {};
    // The lstat after the rename captures the identity that isIntact() compares against later.
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(path).constData()) != 0
        || ::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        QFile::remove(staging);
        return std::nullopt;
    }
    ProbeDocument stored;
    stored.m_path = path;
    stored.m_written = now;
    stored.m_device = status.st_dev;
    stored.m_inode = status.st_ino;
    stored.m_size = status.st_size;
    // An empty document fails here, because isIntact() requires a size above zero, and is deleted
    // again.
    if (!stored.isIntact()) {
        stored.remove();
        return std::nullopt;
    }
    return stored;
}

bool ProbeDocument::isIntact() const
{
    struct stat status {};
    return ::lstat(QFile::encodeName(m_path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::getuid() && status.st_dev == m_device && status.st_ino == m_inode
        && status.st_size == m_size && m_size > 0;
}

bool ProbeDocument::isUsable(Clock::time_point now) const
{
    // The first test rejects a time before the write. With freshness at 600 s, a document written
    // at t is usable until t+599 s.
    return now >= m_written && now - m_written < freshness && isIntact();
}

void ProbeDocument::remove() const
{
    if (isIntact())
        ::unlink(QFile::encodeName(m_path).constData());
}
