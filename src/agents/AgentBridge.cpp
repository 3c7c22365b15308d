#include "AgentBridge.h"

#include "queue/DownloadItem.h"
#include "queue/DownloadManager.h"
#include "queue/DownloadStatus.h"
#include "platform/ProcessIdentity.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserDownloadLink.h"
#include "shared/BrowserSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Stamp = AgentBridge::PassMemory::Stamp;

std::optional<Stamp> stampOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                 qint64(info.st_size)};
}

// The names in a directory, without its folders; nothing when it cannot be read. Plain
// readdir(3): the file system gives each entry's type, so a large directory costs no stat
// per entry.
std::optional<QStringList> listNonFolders(const QString &directory)
{
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (entry->d_type == DT_DIR || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info;
        if (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(info.st_mode))
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

// Answers nobody collected, and files of a writer or answerer that died half-way.
bool removedWhenStale(const QString &name)
{
    return name.endsWith(QStringView(AgentWire::responseSuffix)) || name.startsWith(QStringView(AgentWire::partialPrefix))
           || name.startsWith(QStringView(AgentWire::claimedPrefix));
}

// Whether the program that wrote the request has ended; throws the session error for a caller
// member of the wrong form. A request without one (from an older server, or from any writer
// that follows the exchange format alone) is carried out as before: refusing it would break
// those writers, and its freshness limit still bounds how late it can be taken.
bool callerHasEnded(const QJsonObject &request)
{
    const QJsonValue caller = request.value(QStringView(AgentWire::callerKey));
    if (caller.isUndefined())
        return false;
    const std::optional<ProcessIdentity> identity =
        caller.isObject() ? ProcessIdentity::fromJson(caller.toObject()) : std::nullopt;
    if (!identity)
        throw BrowserSession::SessionError::invalid();
    return !identity->isRunning();
}

QJsonObject decodeRequest(const QString &path)
{
    const QByteArray content = BrowserBridge::readPrivate(path, AgentWire::requestReadLimit);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(error.errorString());
    if (!document.isObject())
        throw BrowserSession::SessionError::invalid();
    return document.object();
}

} // namespace

QString AgentBridge::AgentError::description() const
{
    switch (m_code) {
    case Code::invalidURL:
        return u"Provide one valid HTTP or HTTPS URL without embedded credentials."_s;
    case Code::notQueued:
        return u"Kestro did not add the download."_s;
    case Code::notFound:
        return u"Download not found in the current queue."_s;
    case Code::unknownAction:
        break;
    }
    return u"Unknown agent action."_s;
}

AgentBridge::PassResult AgentBridge::processRequests(DownloadManager &manager, const QString &directory,
                                                     PassMemory *memory, qint64 now)
{
    PassResult result;
    if (now < 0)
        now = std::time(nullptr);
    const std::optional<QStringList> names = listNonFolders(directory);
    if (!names)
        return result;
    PassMemory learnt;
    for (const QString &name : *names) {
        const QString path = directory + u'/' + name;
        if (removedWhenStale(name)) {
            // Until it can be stale a file is not even looked at again.
            if (memory) {
                const auto known = memory->staleCheckAt.constFind(name);
                if (known != memory->staleCheckAt.cend() && *known > now) {
                    learnt.staleCheckAt.insert(name, *known);
                    continue;
                }
            }
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            qint64 checkAt = qint64(info.st_mtim.tv_sec) + staleResponseSeconds + 1;
            if (checkAt <= now) {
                if (::unlink(QFile::encodeName(path).constData()) == 0)
                    continue;
                // It stays; trying again at once would only repeat the failure.
                checkAt = now + staleResponseSeconds;
            }
            learnt.staleCheckAt.insert(name, checkAt);
            continue;
        }
        const QUuid id = AgentWire::exchangeID(name, AgentWire::requestSuffix);
        if (id.isNull())
            continue;
        if (memory) {
            // Answered before but not removable: answered again only if it changed.
            const auto known = memory->answered.constFind(name);
            if (known != memory->answered.cend() && stampOf(path) == *known) {
                learnt.answered.insert(name, *known);
                continue;
            }
        }
        if (result.answered + result.abandoned >= requestsPerPass) {
            result.more = true;
            continue;
        }
        // The window application and kestro-dl --serve may watch the same directory: whoever
        // renames the request first answers it, so no link is queued twice.
        QString claimed = directory + u'/' + QString::fromUtf16(AgentWire::claimedPrefix)
                          + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(claimed).constData()) != 0) {
            if (errno == ENOENT)
                continue;
            claimed = path;
        }
        if (answer(claimed, AgentWire::response(id, directory), manager))
            ++result.answered;
        else
            ++result.abandoned;
        if (claimed == path) {
            if (const std::optional<Stamp> stamp = stampOf(path))
                learnt.answered.insert(name, *stamp);
        }
    }
    for (const qint64 checkAt : std::as_const(learnt.staleCheckAt))
        learnt.nextCheckAt = std::min(learnt.nextCheckAt, checkAt);
    if (memory)
        *memory = std::move(learnt);
    return result;
}

bool AgentBridge::answer(const QString &requestPath, const QString &responsePath, DownloadManager &manager)
{
    QJsonObject reply;
    try {
        const QJsonObject request = decodeRequest(requestPath);
        if (callerHasEnded(request)) {
            // Nobody waits for the answer, and nothing is done for a program that has gone.
            ::unlink(QFile::encodeName(requestPath).constData());
            return false;
        }
        const Answer answer = respond(request, manager);
        reply.insert(u"ok"_s, true);
        reply.insert(u"result"_s, answer.result);
        if (answer.omitted > 0)
            reply.insert(u"omitted"_s, qint64(answer.omitted));
    } catch (const Error &error) {
        reply.insert(u"ok"_s, false);
        reply.insert(u"error"_s, error.description());
    }
    try {
        AgentWire::writeComplete(QJsonDocument(reply).toJson(QJsonDocument::Compact), responsePath);
    } catch (const Error &) {
        // The agent times out; there is nobody else to tell.
    }
    ::unlink(QFile::encodeName(requestPath).constData());
    return true;
}

QJsonValue AgentBridge::handle(const QJsonObject &request, DownloadManager &manager)
{
    return respond(request, manager).result;
}

AgentBridge::Answer AgentBridge::respond(const QJsonObject &request, DownloadManager &manager)
{
    const QJsonValue action = request.value(u"action"_s);
    if (!action.isString())
        throw AgentError(AgentError::Code::unknownAction);
    const QString name = action.toString();

    if (name == u"download"_s) {
        const QJsonValue text = request.value(u"url"_s);
        const std::optional<QUrl> link = text.isString() ? BrowserDownloadLink::webURL(text.toString()) : std::nullopt;
        if (!link)
            throw AgentError(AgentError::Code::invalidURL);
        // Each call is a new item, also for a link that is queued already.
        if (const DownloadItem *item = manager.addAgain(link->toString(QUrl::FullyEncoded)))
            return {snapshot(*item)};
        throw AgentError(AgentError::Code::notQueued);
    }
    if (name == u"list"_s) {
        // Room for {"ok":true,"omitted":N,"result":[…]} around the snapshots.
        constexpr qsizetype envelopeBytes = 64;
        const QList<DownloadItem *> &items = manager.items();
        const qsizetype count = std::min<qsizetype>(listLimit, items.size());
        qsizetype room = AgentWire::responseReadLimit - envelopeBytes;
        QJsonArray list;
        for (qsizetype i = 0; i < count; ++i) {
            const QJsonObject item = snapshot(*items[i]);
            // Long links make 50 snapshots larger than the server reads; an answer it refuses
            // would hide even the newest items.
            const qsizetype bytes = QJsonDocument(item).toJson(QJsonDocument::Compact).size() + (i > 0 ? 1 : 0);
            if (bytes > room)
                return {list, count - i};
            room -= bytes;
            list.append(item);
        }
        return {list, 0};
    }
    if (name == u"get"_s) {
        const QJsonValue text = request.value(u"id"_s);
        const QUuid id = text.isString() ? AgentWire::parseID(text.toString()) : QUuid();
        if (!id.isNull()) {
            for (const DownloadItem *item : manager.items()) {
                if (item->id() == id)
                    return {snapshot(*item)};
            }
        }
        throw AgentError(AgentError::Code::notFound);
    }
    throw AgentError(AgentError::Code::unknownAction);
}

QJsonObject AgentBridge::snapshot(const DownloadItem &item)
{
    QJsonObject object{
        {u"id"_s, item.id().toString(QUuid::WithoutBraces).toUpper()},
        {u"url"_s, item.url()},
        {u"title"_s, item.displayTitle()},
        {u"status"_s, rawString(item.status())},
        {u"progress"_s, item.progress()},
    };
    if (const std::optional<QString> file = item.outputFile())
        object.insert(u"filePath"_s, *file);
    if (const std::optional<QString> error = item.errorMessage())
        object.insert(u"error"_s, *error);
    return object;
}
