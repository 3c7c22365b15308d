#include "Preferences.h"

#include "platform/Io.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A preferences file is a few kilobytes; a far larger one is not ours to load or rewrite.
constexpr qint64 maxFileBytes = 1024 * 1024;
// Another program of the bundle holds the lock only while it writes one key.
constexpr int lockWaitMs = 2000;

std::atomic<quint64> writes{0};

// What tells that the file changed since it was read.
struct Stamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
               && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat &info)
{
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct Shared
{
    QMutex mutex;
    QString path;
    bool loaded = false;
    Stamp stamp;
    SettingsFile file;
    // Values whose write failed hold in this process (nothing: removed), as the user set them.
    QHash<QString, std::optional<QVariant>> unsaved;
};

Shared &shared()
{
    static Shared state;
    return state;
}

// The file as it is now; empty when it is missing or cannot be read. The caller holds the mutex.
const SettingsFile &current(Shared &state, const QString &path)
{
    if (state.path != path) {
        state.path = path;
        state.loaded = false;
        state.unsaved.clear();
    }
    Stamp now;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        now = stampOf(info);
    if (state.loaded && now == state.stamp)
        return state.file;
    struct stat opened;
    const Io::Result<QByteArray> content = Io::readFile(path, maxFileBytes, Io::ReadFlag::followLink, &opened);
    if (content) {
        state.file = SettingsFile(*content);
        state.stamp = stampOf(opened);
    } else {
        if (content.failure().errorNumber != ENOENT)
            qCWarning(logPlatform) << "preferences not read:" << content.failure().description();
        state.file = SettingsFile();
        state.stamp = now;
    }
    state.loaded = true;
    return state.file;
}

// Writes one key into the file as it is on disk now; the failure when that did not happen.
std::optional<Io::Failure> store(const QString &path, const QString &key, const std::optional<QVariant> &value)
{
    if (const Io::Result<void> made = Io::makePath(QFileInfo(path).absolutePath()); !made)
        return made.failure();
    // The same lock QSettings takes, so that other programs of the bundle, older ones included,
    // never interleave a read and a write with ours.
    const QString lockPath = path + u".lock"_s;
    QLockFile lock(lockPath);
    if (!lock.tryLock(lockWaitMs))
        return Io::Failure{lock.error() == QLockFile::PermissionError ? EACCES : EAGAIN, lockPath,
                           Io::Failure::Step::create};

    struct stat opened;
    const Io::Result<QByteArray> content = Io::readFile(path, maxFileBytes, Io::ReadFlag::followLink, &opened);
    if (!content && content.failure().errorNumber != ENOENT)
        return content.failure();
    SettingsFile file(content ? *content : QByteArray());
    if (value) {
        if (file.contains(key) && file.value(key) == SettingsFile::decode(*SettingsFile::encode(*value)))
            return std::nullopt;
        file.setValue(key, *value);
    } else {
        if (!file.contains(key))
            return std::nullopt;
        file.remove(key);
    }
    // A file its owner made read-only is not replaced behind their back.
    if (content && ((opened.st_mode & 0222) == 0 || ::access(QFile::encodeName(path).constData(), W_OK) != 0))
        return Io::Failure{EACCES, path, Io::Failure::Step::open};
    if (const Io::Result<void> saved = Io::saveToFile(path, file.content()); !saved)
        return saved.failure();
    return std::nullopt;
}

} // namespace

Preferences::Preferences()
    : m_path(Paths::configHome() + u"/Kestro/Kestro.ini"_s)
{
}

QVariant Preferences::raw(const QString &key) const
{
    Shared &state = shared();
    const QMutexLocker locker(&state.mutex);
    const SettingsFile &file = current(state, m_path);
    if (const auto unsaved = state.unsaved.constFind(key); unsaved != state.unsaved.cend())
        return unsaved->value_or(QVariant());
    return file.value(key);
}

bool Preferences::contains(const QString &key) const
{
    Shared &state = shared();
    const QMutexLocker locker(&state.mutex);
    const SettingsFile &file = current(state, m_path);
    if (const auto unsaved = state.unsaved.constFind(key); unsaved != state.unsaved.cend())
        return unsaved->has_value();
    return file.contains(key);
}

bool Preferences::write(const QString &key, const std::optional<QVariant> &value)
{
    writes.fetch_add(1, std::memory_order_relaxed);
    const std::optional<QByteArray> text = value ? SettingsFile::encode(*value) : std::nullopt;
    if (!SettingsFile::isPlainKey(key) || (value && !text)) {
        qCWarning(logPlatform) << "preference not stored, the key or the value's type cannot be:" << key;
        return false;
    }
    Shared &state = shared();
    const QMutexLocker locker(&state.mutex);
    current(state, m_path);
    if (const std::optional<Io::Failure> failure = store(m_path, key, value)) {
        qCWarning(logPlatform) << "preference not stored:" << key << failure->description();
        state.unsaved.insert(key, value ? std::optional(SettingsFile::decode(*text)) : std::nullopt);
        return false;
    }
    state.unsaved.remove(key);
    state.loaded = false;
    return true;
}

bool Preferences::set(const QString &key, const QVariant &value)
{
    return write(key, value);
}

bool Preferences::remove(const QString &key)
{
    return write(key, std::nullopt);
}

quint64 Preferences::writeCount()
{
    return writes.load(std::memory_order_relaxed);
}

QString Preferences::fileName() const
{
    return m_path;
}

// The file gives scalars back as text; these getters read them strictly.
std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toString().toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<bool> Preferences::boolean(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true"_s)
            return true;
        if (text == u"false"_s)
            return false;
    }
    return std::nullopt;
}

std::optional<double> Preferences::real(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

std::optional<QStringList> Preferences::stringList(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // The file cannot tell a one-item list from a string.
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    return std::nullopt;
}

std::optional<QVariantMap> Preferences::dictionary(const QString &key) const
{
    const QVariant value = raw(key);
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    return std::nullopt;
}
