#include "PartialFolders.h"

#include "engine/DownloadOptions.h"
#include "platform/Io.h"
#include "platform/ProcessIdentity.h"
#include "queue/ProbeDocument.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserDownloadLink.h"
#include "shared/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString folderName = u".kestro-partials"_s;
const QString lockName = u".lock"_s;
constexpr int lockWaitMs = 2000;

// The program that made a folder (process id and start time).
using Owner = ProcessIdentity;

Owner currentOwner()
{
    return ProcessIdentity::current();
}

bool isAlive(const Owner &owner)
{
    return owner.isRunning();
}

// Only a real folder of this user is a candidate: a planted link must never lead elsewhere.
bool isOwnFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid();
}

QString recordPath(const QString &directory)
{
    return directory + u'/' + QString::fromUtf16(PartialFolders::recordName);
}

// A JSON number that is a whole number within [low, high].
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 low, qint64 high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= double(low) && number <= double(high)) || number != std::trunc(number))
        return std::nullopt;
    return static_cast<qint64>(number);
}

// Absent is fine; present must be a string.
bool optionalString(const QJsonObject &object, const QString &key, QString *out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

// Replaces the record in one rename, so a reader sees the old one or the new one.
bool writeRecord(const QString &directory, const PartialFolders::Record &record)
{
    QJsonObject object{
        {u"url"_s, record.url},
        {u"options"_s, record.fingerprint},
        {u"pid"_s, record.pid},
        {u"started"_s, record.started},
        {u"title"_s, record.context.title},
        {u"site"_s, record.context.site},
    };
    if (record.context.playlistTitle)
        object.insert(u"playlistTitle"_s, *record.context.playlistTitle);
    if (record.context.playlistIndex)
        object.insert(u"playlistIndex"_s, *record.context.playlistIndex);
    if (record.hasIdentity)
        object.insert(u"identity"_s, record.context.identity);
    if (!record.sizes.isEmpty()) {
        QJsonArray sizes;
        for (const qint64 size : record.sizes)
            sizes.append(size);
        object.insert(u"sizes"_s, sizes);
    }
    const QString path = recordPath(directory);
    const QString staging = path + u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        BrowserBridge::writePrivate(QJsonDocument(object).toJson(QJsonDocument::Compact), staging);
    } catch (const Error &) {
        QFile::remove(staging);
        return false;
    }
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(staging);
        return false;
    }
    return true;
}

PartialFolders::Record ownedRecord(const QString &url, const QJsonObject &fingerprint,
                                   const PartialFolders::Context &context)
{
    const Owner owner = currentOwner();
    PartialFolders::Record record;
    record.url = url;
    record.fingerprint = fingerprint;
    record.pid = owner.pid;
    record.started = owner.started;
    record.context = context;
    record.hasIdentity = true;
    return record;
}

bool isAlive(const PartialFolders::Record &record)
{
    return isAlive(Owner{record.pid, record.started});
}

// Deletes a tree without following links.
bool removeTree(const QString &path)
{
    std::error_code code;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    return !code;
}

// The bytes of the regular files in a folder and below, the record and the probe's document
// aside; links are not followed.
qint64 partialBytes(const QString &directory)
{
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path root(QFile::encodeName(directory).toStdString());
    const fs::path record = root / QFile::encodeName(QString::fromUtf16(PartialFolders::recordName)).toStdString();
    const fs::path document = root / QFile::encodeName(ProbeDocument::fileName.toString()).toStdString();
    qint64 total = 0;
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        std::error_code statusCode;
        if (it->is_regular_file(statusCode) && !it->is_symlink(statusCode) && it->path() != record
            && it->path() != document) {
            const auto size = it->file_size(statusCode);
            if (!statusCode)
                total += static_cast<qint64>(size);
        }
    }
    return total;
}

// Only the names items give their folders: a UUID in upper case.
bool isItemFolderName(const QString &name)
{
    const QUuid id = QUuid::fromString(name);
    return name.size() == 36 && !id.isNull() && id.toString(QUuid::WithoutBraces).toUpper() == name;
}

QStringList itemFolders(const QString &parent)
{
    QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString &name) { return !isItemFolderName(name); });
    return names;
}

bool sameResource(const PartialFolders::Record &record, const QString &url, const QJsonObject &fingerprint,
                  const QJsonObject &identity)
{
    return record.url == url && record.fingerprint == fingerprint && record.hasIdentity
        && record.context.identity == identity;
}

// Deletes every entry of a folder but the probe's document, without following links.
bool removeAllButDocument(const QString &directory)
{
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path root(QFile::encodeName(directory).toStdString());
    const fs::path document = root / QFile::encodeName(ProbeDocument::fileName.toString()).toStdString();
    QList<fs::path> doomed;
    for (fs::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (it->path() != document)
            doomed.append(it->path());
    }
    if (code)
        return false;
    bool removed = true;
    for (const fs::path &path : std::as_const(doomed)) {
        std::error_code removal;
        fs::remove_all(path, removal);
        removed = removed && !removal;
    }
    return removed;
}

// A folder that only the analysis has written to: the probe's document and nothing else.
bool holdsOnlyDocument(const QString &directory)
{
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return names == QStringList{ProbeDocument::fileName.toString()};
}

// A probe's document in the folder that is too old for any program to start from.
bool isStaleDocument(const QString &directory)
{
    struct stat status {};
    const QByteArray path = QFile::encodeName(directory + u'/' + ProbeDocument::fileName);
    if (::lstat(path.constData(), &status) != 0)
        return false;
    const qint64 age = QDateTime::currentSecsSinceEpoch() - qint64(status.st_mtim.tv_sec);
    return age >= std::chrono::seconds(ProbeDocument::freshness).count();
}

// Moves the leftover of an ended program with the same link, options and resource to the
// item's folder. A folder that holds only the analysis's document hands it over to the leftover
// first. True when one was taken.
bool takeLeftover(const QString &parent, const QString &temporaryDirectory, const QString &url,
                  const QJsonObject &fingerprint, const QJsonObject &identity)
{
    const QByteArray target = QFile::encodeName(temporaryDirectory);
    const QString documentName = u'/' + ProbeDocument::fileName;
    const bool hasDocument = QFileInfo::exists(temporaryDirectory);
    for (const QString &name : itemFolders(parent)) {
        const QString candidate = parent + u'/' + name;
        if (candidate == temporaryDirectory || !isOwnFolder(candidate))
            continue;
        const std::optional<PartialFolders::Record> record = PartialFolders::readRecord(candidate);
        if (!record || record->url != url || record->fingerprint != fingerprint || isAlive(*record))
            continue;
        if (!sameResource(*record, url, fingerprint, identity)) {
            // The link now gives another resource: these bytes can never be continued.
            removeTree(candidate);
            continue;
        }
        if (hasDocument) {
            const QByteArray inside = QFile::encodeName(temporaryDirectory + documentName);
            const QByteArray moved = QFile::encodeName(candidate + documentName);
            if (::rename(inside.constData(), moved.constData()) != 0)
                return false;
            if (::rmdir(target.constData()) != 0) {
                ::rename(moved.constData(), inside.constData());
                return false;
            }
        }
        if (::rename(QFile::encodeName(candidate).constData(), target.constData()) == 0)
            return true;
        if (hasDocument)
            return false; // the folder is gone; the item starts afresh from its link
    }
    return false;
}

} // namespace

namespace PartialFolders {

QJsonObject fingerprint(const DownloadOptions &options)
{
    QJsonObject object{
        {u"format"_s, options.formatSelector},
        {u"template"_s, options.filenameTemplate},
        {u"audioOnly"_s, options.audioOnly},
        {u"forceMP4"_s, options.forceMP4},
        {u"subtitles"_s, options.subtitles},
        {u"embedMetadata"_s, options.embedMetadata},
        {u"cookiesBrowser"_s, options.cookiesBrowser},
        {u"extraArgs"_s, QJsonArray::fromStringList(options.extraArgs)},
    };
    if (options.audioOnly)
        object.insert(u"audioFormat"_s, options.audioFormat);
    if (options.subtitles)
        object.insert(u"subtitleLangs"_s, options.subtitleLangs);
    return object;
}

std::optional<Record> readRecord(const QString &directory)
{
    const Io::Result<QByteArray> bytes = Io::readFile(recordPath(directory), recordLimit, Io::ReadFlag::noFollowLink);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Record record;
    const QJsonValue url = object.value(u"url"_s);
    const QJsonValue options = object.value(u"options"_s);
    const QJsonValue started = object.value(u"started"_s);
    const std::optional<qint64> pid = wholeNumber(object.value(u"pid"_s), 1, std::numeric_limits<pid_t>::max());
    if (!url.isString() || !BrowserDownloadLink::webURL(url.toString()) || !options.isObject() || !pid
        || !started.isString())
        return std::nullopt;
    record.url = url.toString();
    record.fingerprint = options.toObject();
    record.pid = *pid;
    record.started = started.toString();
    for (const QChar c : std::as_const(record.started)) {
        if (!c.isDigit())
            return std::nullopt;
    }
    if (!optionalString(object, u"title"_s, &record.context.title) || !optionalString(object, u"site"_s, &record.context.site))
        return std::nullopt;
    if (const QJsonValue value = object.value(u"playlistTitle"_s); !value.isUndefined()) {
        if (!value.isString())
            return std::nullopt;
        record.context.playlistTitle = value.toString();
    }
    if (const QJsonValue value = object.value(u"playlistIndex"_s); !value.isUndefined()) {
        const std::optional<qint64> index = wholeNumber(value, 1, std::numeric_limits<int>::max());
        if (!index)
            return std::nullopt;
        record.context.playlistIndex = static_cast<int>(*index);
    }
    if (const QJsonValue value = object.value(u"identity"_s); !value.isUndefined()) {
        if (!value.isObject())
            return std::nullopt;
        record.context.identity = value.toObject();
        record.hasIdentity = true;
    }
    if (const QJsonValue value = object.value(u"sizes"_s); !value.isUndefined()) {
        if (!value.isArray() || value.toArray().size() > announcedLimit)
            return std::nullopt;
        for (const QJsonValue &element : value.toArray()) {
            const std::optional<qint64> size = wholeNumber(element, 1, qint64(1) << 53);
            if (!size)
                return std::nullopt;
            record.sizes.append(*size);
        }
    }
    return record;
}

bool prepare(const QString &temporaryDirectory, const QString &url, const QJsonObject &fingerprint,
             const Context &context)
{
    const QString parent = QFileInfo(temporaryDirectory).path();
    try {
        BrowserBridge::privateDirectory(parent);
    } catch (const Error &) {
        return false;
    }
    QLockFile lock(parent + u'/' + lockName);
    // Without the lock no leftover is taken, but the folder is still recorded as ours.
    const bool locked = lock.tryLock(lockWaitMs);
    bool taken = false;
    const QFileInfo target(temporaryDirectory);
    if (isOwnFolder(temporaryDirectory)) {
        // This program's own folder, as a pause, an earlier claim or the analysis left it.
        // Partial files of another resource or other options would be continued wrongly: start
        // afresh, with the probe's document of this run.
        const std::optional<Record> record = readRecord(temporaryDirectory);
        if (record && !sameResource(*record, url, fingerprint, context.identity))
            removeAllButDocument(temporaryDirectory);
        else if (!record && locked && holdsOnlyDocument(temporaryDirectory))
            taken = takeLeftover(parent, temporaryDirectory, url, fingerprint, context.identity);
    } else if (locked && !target.exists() && !target.isSymLink()) {
        taken = takeLeftover(parent, temporaryDirectory, url, fingerprint, context.identity);
    }
    try {
        BrowserBridge::privateDirectory(temporaryDirectory);
    } catch (const Error &) {
        return taken;
    }
    Record record = ownedRecord(url, fingerprint, context);
    // The announced sizes stay with the bytes they describe.
    if (const std::optional<Record> previous = readRecord(temporaryDirectory);
        previous && sameResource(*previous, url, fingerprint, context.identity))
        record.sizes = previous->sizes;
    writeRecord(temporaryDirectory, record);
    return taken;
}

bool noteSizes(const QString &temporaryDirectory, const QList<qint64> &sizes)
{
    std::optional<Record> record = readRecord(temporaryDirectory);
    if (!record)
        return false;
    if (record->sizes == sizes)
        return true;
    record->sizes = sizes.first(std::min(sizes.size(), announcedLimit));
    return writeRecord(temporaryDirectory, *record);
}

bool discardPartialFiles(const QString &temporaryDirectory)
{
    std::optional<Record> record = readRecord(temporaryDirectory);
    if (!isOwnFolder(temporaryDirectory) || !removeAllButDocument(temporaryDirectory))
        return false;
    if (record) {
        record->sizes.clear();
        writeRecord(temporaryDirectory, *record);
    }
    return true;
}

QList<Interrupted> claimInterrupted(const QString &outputDir)
{
    const QString parent = QDir::cleanPath(outputDir + u'/' + folderName);
    if (!isOwnFolder(parent))
        return {};
    QLockFile lock(parent + u'/' + lockName);
    if (!lock.tryLock(lockWaitMs))
        return {};
    QList<std::pair<qint64, Interrupted>> found;
    const Owner self = currentOwner();
    for (const QString &name : itemFolders(parent)) {
        const QString path = parent + u'/' + name;
        if (!isOwnFolder(path))
            continue;
        std::optional<Record> record = readRecord(path);
        if (!record) {
            // What only an analysis wrote and nobody can use any more: its document may hold cookies.
            if (holdsOnlyDocument(path) && isStaleDocument(path))
                removeTree(path);
            continue;
        }
        if (isAlive(*record))
            continue;
        // The resumed item is analysed again; an older document is of no use.
        if (isStaleDocument(path))
            QFile::remove(path + u'/' + ProbeDocument::fileName);
        const qint64 changed = QFileInfo(path).lastModified().toMSecsSinceEpoch();
        record->pid = self.pid;
        record->started = self.started;
        // Unclaimed it could be taken by another program while this one shows it.
        if (!writeRecord(path, *record))
            continue;
        found.append({changed, Interrupted{QUuid::fromString(name), path, *record, partialBytes(path)}});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Interrupted> listed;
    for (auto &entry : found)
        listed.append(std::move(entry.second));
    return listed;
}

} // namespace PartialFolders
