#include "AppExchange.h"

#include "ToolError.h"
#include "platform/Launcher.h"
#include "platform/ProcessIdentity.h"
#include "platform/StopCleanup.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserSession.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int pollIntervalMs = 100;

bool exists(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

void sleepMs(int ms)
{
    struct timespec delay{ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Both files of one exchange go on every way out, whether the call worked or not, and also
// when a signal ends the server during the call.
class ExchangeFiles
{
public:
    ExchangeFiles(const QString &request, const QString &response)
        : m_request(QFile::encodeName(request))
        , m_response(QFile::encodeName(response))
        , m_onStop(m_request, m_response)
    {
    }
    ~ExchangeFiles()
    {
        ::unlink(m_request.constData());
        ::unlink(m_response.constData());
    }
    ExchangeFiles(const ExchangeFiles &) = delete;
    ExchangeFiles &operator=(const ExchangeFiles &) = delete;

    const QByteArray &response() const { return m_response; }

private:
    QByteArray m_request;
    QByteArray m_response;
    StopCleanup::Files m_onStop;
};

// Wakes the wait as soon as something lands in the exchange folder. Without inotify (or
// with KESTRO_AGENT_POLL_ONLY) the wait is a plain sleep; the existence check every
// 100 ms finds the response either way.
class DirectoryWatch
{
public:
    explicit DirectoryWatch(const QString &directory)
    {
        if (!AgentWire::watchesFiles())
            return;
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return;
        if (::inotify_add_watch(m_fd, QFile::encodeName(directory).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)
            < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~DirectoryWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryWatch(const DirectoryWatch &) = delete;
    DirectoryWatch &operator=(const DirectoryWatch &) = delete;

    // Waits up to `ms`, or less when something lands in the folder.
    void wait(int ms)
    {
        if (m_fd < 0) {
            sleepMs(ms);
            return;
        }
        struct pollfd watched{m_fd, POLLIN, 0};
        if (::poll(&watched, 1, ms) <= 0 || !(watched.revents & POLLIN))
            return;
        // The events only say "look again"; which file it was does not matter.
        alignas(struct inotify_event) char events[4096];
        while (::read(m_fd, events, sizeof events) > 0) {
        }
    }

private:
    int m_fd = -1;
};

AppAnswer decodeResponse(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(error.errorString());
    if (!document.isObject())
        throw ToolError::invalidResponse();
    const QJsonObject response = document.object();
    const QJsonValue ok = response.value(u"ok"_s);
    if (ok.isBool() && ok.toBool()) {
        const QJsonValue omitted = response.value(u"omitted"_s);
        const double count = omitted.toDouble();
        const qint64 leftOut = omitted.isDouble() && count >= 1 && count <= 1e9 && count == double(qint64(count))
                                   ? qint64(count)
                                   : 0;
        if (!response.contains(u"result"_s))
            return {QJsonObject(), leftOut};
        return {response.value(u"result"_s), leftOut};
    }
    const QJsonValue message = response.value(u"error"_s);
    throw ToolError::appError(message.isString() ? message.toString() : u"Brisvane Download rejected the request"_s);
}

} // namespace

AppAnswer AppExchange::call(const QJsonObject &request, std::chrono::milliseconds deadline) const
{
    const QString directory = AgentWire::directory();
    BrowserBridge::privateDirectory(directory);

    const QUuid id = QUuid::createUuid();
    // Who asks, so that a request left by a server that was killed is not carried out later.
    QJsonObject withCaller = request;
    withCaller.insert(QStringView(AgentWire::callerKey), ProcessIdentity::current().toJson());
    const QByteArray body = QJsonDocument(withCaller).toJson(QJsonDocument::Compact);
    // Watching starts before the request exists, so a quick response cannot slip past.
    DirectoryWatch watch(directory);
    const ExchangeFiles files(AgentWire::request(id, directory), AgentWire::response(id, directory));
    try {
        AgentWire::writeComplete(body, AgentWire::request(id, directory));
    } catch (const BrowserSession::SessionError &) {
        throw ToolError::requestNotDelivered();
    }

    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    // A running instance finds the request itself; only otherwise is the launcher worth its
    // cost (a whole process of the window application).
    std::optional<Launcher::Run> launcher;
    QString launchError;
    if (!qEnvironmentVariableIsSet("KESTRO_AGENT_BRIDGE_DIR") && !Launcher::instanceRunning()) {
        launcher.emplace(m_bundle, QStringList{u"--background"_s});
        launchError = launcher->error();
    }
    const auto launcherLimit = began + std::chrono::milliseconds(launchTimeoutMs);
    auto end = began + deadline;
    bool launching = launcher && launchError.isEmpty();

    for (;;) {
        if (exists(files.response())) {
            QByteArray data;
            try {
                data = BrowserBridge::readPrivate(AgentWire::response(id, directory), AgentWire::responseReadLimit);
            } catch (const BrowserSession::SessionError &) {
                // Too large, not ours, not a plain file or stale: a fault of the exchange, not
                // of any browser session.
                throw ToolError::responseUnreadable();
            }
            return decodeResponse(data);
        }
        const auto now = Clock::now();
        if (launching) {
            // The time limit counts from the launcher's end, whatever it reports: a launcher
            // that failed may still have reached an instance that answers.
            if (!launcher->ended() && now >= launcherLimit)
                launcher->kill(); // it hangs
            if (launcher->ended()) {
                launching = false;
                end = Clock::now() + deadline;
            }
        } else if (now >= end) {
            if (!launchError.isEmpty())
                throw ToolError::appError(launchError);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - began);
            throw ToolError::appUnavailable(std::max<qint64>(1, (waited.count() + 500) / 1000));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>((launching ? launcherLimit : end) - now);
        watch.wait(int(std::clamp<qint64>(left.count(), 1, pollIntervalMs)));
    }
}
