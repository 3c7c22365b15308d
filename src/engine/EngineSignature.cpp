/*
 * Builds a fingerprint of the engine's files and keeps a verification record in Preferences that
 * is valid only for that exact fingerprint. build() starts the list with the bundle version and
 * then appends six items for each file: the path as given, its resolved path, size, inode,
 * permission bits and modification time. stored() returns the record only when the saved list
 * equals the one just built and every field has the expected type, so any change to a file makes
 * the record read as absent. store() and forget() write or remove that record.
 */
#include "EngineSignature.h"

#include "platform/Preferences.h"

#include <QFile>
#include <QVariantMap>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One key holds the signature, version and impersonation flag together, so they are always stored
// and removed as a unit.
const QString recordKey = u"verifiedEngine"_s;

std::optional<QStringList> fileItems(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat target {};
    // stat follows links: the entry must exist, not be a folder, and run for this user.
    if (encoded.isEmpty() || ::stat(encoded.constData(), &target) != 0 || S_ISDIR(target.st_mode)
        || ::access(encoded.constData(), X_OK) != 0)
        return std::nullopt;

    // realpath removes every link, so the lstat below describes the file itself and the inode and
    // times belong to the real target.
    char resolved[PATH_MAX];
    struct stat attributes {};
    if (!::realpath(encoded.constData(), resolved) || ::lstat(resolved, &attributes) != 0)
        return std::nullopt;

    // Seconds and nanoseconds become one number; for example 12 s and 500000000 ns give 12.5,
    // which formatSeconds writes as "12.5".
    const double modified = static_cast<double>(attributes.st_mtim.tv_sec)
        + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
    return QStringList{
        path,
        QFile::decodeName(resolved),
        QString::number(static_cast<qint64>(attributes.st_size)),
        QString::number(static_cast<quint64>(attributes.st_ino)),
        QString::number(attributes.st_mode & 07777),
        EngineSignature::formatSeconds(modified),
    };
}

} // namespace

EngineSignature::Result EngineSignature::build(const QString &bundleVersion, const QStringList &files)
{
    Result result;
    // The bundle version comes first, so a new bundle alone changes the signature even when no
    // file has changed.
    result.items.append(bundleVersion);
    for (const QString &file : files) {
        const std::optional<QStringList> items = fileItems(file);
        // On failure the items gathered so far stay in the result, so callers must check
        // failingPath before they use the items.
        if (!items) {
            result.failingPath = file;
            return result;
        }
        result.items.append(*items);
    }
    return result;
}

// Fixed notation with the shortest exact digits; a whole number gains ".0", so 3.0 becomes "3" and
// then "3.0". If the value does not fit in 64 characters, the text is "0.0".
QString EngineSignature::formatSeconds(double seconds)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    if (error != std::errc())
        return u"0.0"_s;
    QString formatted = QString::fromLatin1(text, end - text);
    if (!formatted.contains(u'.'))
        formatted += u".0"_s;
    return formatted;
}

std::optional<EngineSignature::Record> EngineSignature::stored(const QStringList &signature)
{
    const std::optional<QVariantMap> record = Preferences().dictionary(recordKey);
    if (!record)
        return std::nullopt;
    const QVariant storedSignature = record->value(u"signature"_s);
    const QVariant version = record->value(u"version"_s);
    // Each mismatch returns nothing, so a record with the wrong type or a different signature is
    // treated as absent and the engine is verified again.
    if (storedSignature.typeId() != QMetaType::QStringList || storedSignature.toStringList() != signature)
        return std::nullopt;
    if (version.typeId() != QMetaType::QString || version.toString().isEmpty())
        return std::nullopt;
    const QVariant impersonate = record->value(u"impersonate"_s);
    if (impersonate.typeId() != QMetaType::Bool)
        return std::nullopt;
    return Record{version.toString(), impersonate.toBool()};
}

void EngineSignature::store(const QStringList &signature, const Record &record)
{
    // A record that could not be stored (Preferences logs why) only means the engine is
    // verified again at the next start.
    static_cast<void>(Preferences().set(recordKey, QVariantMap{{u"signature"_s, signature},
                                                               {u"version"_s, record.version},
                                                               {u"impersonate"_s, record.canImpersonate}}));
}

void EngineSignature::forget()
{
    // Kept in this process when the file cannot be written, so the record reads as gone.
    static_cast<void>(Preferences().remove(recordKey));
}
