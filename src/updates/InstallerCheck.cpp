/*
 * Checks a downloaded installer and moves it into a folder under a name that replaces no existing
 * file. install runs verifyInstaller, which checks the size that stat reports and then compares
 * the digest streamed by sha256Hex with the expected text. Only after that does it create the
 * folder, pick a name with destinationPath, rename the file and set its mode to 0644. Each failure
 * throws: FileError carries the system error and the path, while UpdateError marks a download that
 * does not match.
 */
#include "InstallerCheck.h"

#include "UpdateError.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace InstallerCheck {

QString sha256Hex(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor from leaking into any child process started while the file is
    // being read.
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw FileError::fromErrno(path);
    // OpenSSL's SHA-256 uses the processor's SHA instructions where present.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A failure to create or set up the digest context is reported as ENOMEM because no file error
    // applies.
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw FileError(ENOMEM, path);
    // One reused buffer of chunkSize bytes keeps memory fixed whatever the file size, and skipping
    // the zero fill costs nothing because read overwrites every byte that is then hashed.
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            // A read interrupted by a signal is retried, so the interruption never turns into a
            // failed check.
            if (errno == EINTR)
                continue;
            throw FileError::fromErrno(path);
        }
        // A result of zero means end of file.
        if (got == 0)
            break;
        EVP_DigestUpdate(hash.get(), buffer.constData(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1)
        throw FileError(ENOMEM, path);
    // toHex writes lower case, so the 32 digest bytes become 64 characters that compare directly
    // with the feed's lower-case digest.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void verifyInstaller(const QString &path, const QString &sha256)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw FileError::fromErrno(path);
    // The bounds are inclusive: an empty file fails, while sizes of 1 and exactly maximumSize
    // pass.
    if (info.st_size < minimumSize || info.st_size > maximumSize)
        throw UpdateError(UpdateError::Kind::invalidDownload);
    if (sha256Hex(path) != sha256)
        throw UpdateError(UpdateError::Kind::invalidDownload);
}

QString destinationPath(const QString &folder, const QString &version)
{
    const QString base = folder + u"/Brisvane Download-"_s + version;
    const QString plain = base + u".deb"_s;
    // The symlink test is separate because exists follows the link, and a dangling link reports
    // false while it still occupies the name.
    if (!QFileInfo::exists(plain) && !QFileInfo(plain).isSymLink())
        return plain;
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return base + u"-"_s + suffix + u".deb"_s;
}

QString install(const QString &downloaded, const QString &sha256, const QString &folder,
                const QString &version)
{
    verifyInstaller(downloaded, sha256);
    if (!QDir().mkpath(folder))
        throw FileError::fromErrno(folder);
    // The name is chosen before the rename, so a file appearing there in between makes the rename
    // fail and the error is reported as EEXIST.
    const QString destination = destinationPath(folder, version);
    QFile file(downloaded);
    // QFile::rename never replaces an existing file and copies across file systems.
    if (!file.rename(destination))
        throw FileError(QFileInfo::exists(destination) ? EEXIST : EIO, destination);
    if (::chmod(QFile::encodeName(destination).constData(), 0644) != 0)
        throw FileError::fromErrno(destination);
    return destination;
}

} // namespace InstallerCheck
