/*
 * Fetches a signed update feed over HTTP, then downloads, verifies and reveals the newest newer
 * installer. It reports progress through the status text, the busy flag and the changed and
 * finished signals. check starts a feed request whose finished handler runs finishCheck, which
 * keeps the best newer release in m_compatible. downloadCompatible streams that release into a
 * temporary file, and finishDownload hands the file to InstallerCheck::install on a worker thread
 * before calling the revealer. m_busy allows one request at a time, m_reply holds the reply in
 * flight, and finishCheck and every download failure end in end(), which clears busy and emits
 * finished.
 */
#include "UpdateManager.h"

#include "InstallerCheck.h"
#include "SignedEnvelope.h"
#include "UpdateError.h"
#include "UpdateFeed.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "shared/L10n.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

// A download stalls out after this long without any data.
constexpr int installerIdleTimeoutMs = 60000;

double now()
{
    // Returns seconds with a millisecond fraction, so 1500 ms gives 1.5. The value stored under
    // lastCheckKey uses this same unit, which lets checkIfDue subtract the two directly.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The worker's answer is either a destination or an error kind. As a plain value it can come back
// through the future to the main thread.
struct InstallOutcome
{
    QString destination;
    std::optional<UpdateError::Kind> error;
};

} // namespace

// This object is shared through a shared_ptr by the reply's handlers, finishDownload and the
// worker's completion handler, which keeps the temporary file object alive until the install step
// has run.
struct UpdateManager::Download
{
    UpdateRelease release;
    QTemporaryFile file;
    qint64 received = 0;
    // Only the first failure kind is kept; later calls to fail leave it unchanged.
    std::optional<UpdateError::Kind> failure; // decided while receiving
};

UpdateManager::UpdateManager(std::optional<UpdateConfiguration> configuration,
                             const QString &currentVersion, QNetworkAccessManager *network,
                             QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_currentVersion(currentVersion)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_revealer(&Workspace::reveal)
{
}

UpdateManager::~UpdateManager()
{
    // Disconnecting before abort matters because abort emits finished, which would otherwise run
    // finishCheck or finishDownload on an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

UpdateManager &UpdateManager::shared()
{
    // Lives for the whole process.
    static UpdateManager *instance = new UpdateManager(UpdateConfiguration::fromBuild(), runningVersion());
    return *instance;
}

QString UpdateManager::runningVersion()
{
    const QJsonValue value = Bundle::main().infoValue(u"CFBundleShortVersionString"_s);
    return value.isString() ? value.toString() : u"0.0.0"_s;
}

void UpdateManager::setStatus(const QString &status)
{
    // Setters emit changed only on a real change, so observers are not woken for nothing.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void UpdateManager::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void UpdateManager::end()
{
    // Only the pointer is cleared here; the reply itself is deleted by the deleteLater in its
    // finished handler.
    m_reply = nullptr;
    setBusy(false);
    Q_EMIT finished();
}

void UpdateManager::check(bool silent)
{
    // A second request while one is running is simply dropped, with no status change.
    if (m_busy)
        return;
    // With no configuration, or a running version that cannot be parsed, there is nothing to
    // compare against; a silent caller gets no status at all.
    if (!m_configuration || !UpdateRelease::parts(m_currentVersion)) {
        if (!silent)
            setStatus(L10n::tr(u"此构建尚未配置更新服务。"_s));
        return;
    }
    setBusy(true);

    QNetworkRequest request(m_configuration->feedURL());
    // The feed is always fetched fresh and never written to the cache, so a stale copy cannot hide
    // a release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(feedTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // The flag is shared by the guard and the finished handler; the shared_ptr keeps it alive for
    // as long as either lambda exists.
    auto tooLarge = std::make_shared<bool>(false);
    // Stop reading as soon as the body is known to be too large.
    auto guard = [reply, tooLarge](qint64 received, qint64 total) {
        // The flag makes the abort happen only once, even though progress keeps arriving after it.
        if (!*tooLarge && (received > maxFeedBytes || total > maxFeedBytes)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::downloadProgress, this, guard);
    // Headers arrive before the body, so a declared Content-Length over the limit aborts the
    // request before any body is received.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, guard] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            guard(0, length.toLongLong());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, silent, tooLarge] {
        // The reply is deleted later, not now, because finishCheck still reads from it.
        reply->deleteLater();
        finishCheck(reply, silent, *tooLarge);
    });
}

void UpdateManager::finishCheck(QNetworkReply *reply, bool silent, bool tooLarge)
{
    try {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (tooLarge || reply->error() != QNetworkReply::NoError || !status.isValid()
            || status.toInt() != 200)
            throw UpdateError(UpdateError::Kind::unavailable);
        // Reading at most one byte past the limit is enough to tell a body that is exactly at the
        // limit from one that is over it.
        const QByteArray body = reply->read(maxFeedBytes + 1);
        if (body.size() > maxFeedBytes)
            throw UpdateError(UpdateError::Kind::unavailable);
        const std::optional<SignedEnvelope> envelope = SignedEnvelope::decode(body);
        const QString host = m_configuration->url.host();
        if (!envelope || host.isEmpty())
            throw UpdateError(UpdateError::Kind::unavailable);
        // verify throws UpdateError on any fault, and the catch below turns that into status text.
        const UpdateFeed feed = UpdateFeed::verify(*envelope, m_configuration->publicKey, host);

        // This keeps the release that UpdateRelease::newer ranks above both the running version
        // and every other candidate; it stays empty when nothing is newer.
        std::optional<UpdateRelease> best;
        for (const UpdateRelease &release : feed.releases) {
            if (!UpdateRelease::newer(release.version, m_currentVersion))
                continue;
            if (!best || UpdateRelease::newer(release.version, best->version))
                best = release;
        }
        // changed is emitted only when the offered release itself changes; the status setter
        // reports its own change.
        const bool differs = best != m_compatible;
        m_compatible = best;
        // Not stored (Preferences logs why), the next start only checks again sooner.
        static_cast<void>(Preferences().set(QString::fromLatin1(lastCheckKey), now()));
        if (differs)
            Q_EMIT changed();
        setStatus(best ? L10n::tr(u"可更新至 %@"_s, best->version)
                       : L10n::tr(u"当前已是最新版本。"_s));
    } catch (const UpdateError &error) {
        // A silent check leaves the status untouched on failure.
        if (!silent)
            setStatus(error.description());
    }
    end();
}

void UpdateManager::checkOnLaunch(std::function<void(bool)> done)
{
    // Only the first call checks. Later calls answer false through a queued call, so done always
    // runs after this method returns, never inside it.
    if (m_checkedOnLaunch) {
        if (done)
            QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    m_checkedOnLaunch = true;
    // Comparing busy before and after tells whether check actually started a request.
    const bool wasBusy = m_busy;
    check(true);
    if (!done)
        return;
    // The check did not start (busy, or no configuration): answer with what is known now.
    if (wasBusy || !m_busy) {
        QMetaObject::invokeMethod(this, [this, done] { done(m_compatible.has_value()); },
                                  Qt::QueuedConnection);
        return;
    }
    // The connection is held in a shared_ptr so the handler can disconnect itself, which makes it
    // fire for the first finished only.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &UpdateManager::finished, this, [this, done, connection] {
        disconnect(*connection);
        done(m_compatible.has_value());
    });
}

void UpdateManager::checkIfDue()
{
    // A missing value reads as 0, so an installation that has never checked checks at once.
    const double last = Preferences().real(QString::fromLatin1(lastCheckKey)).value_or(0.0);
    if (now() - last >= checkInterval)
        check(true);
}

void UpdateManager::downloadCompatible()
{
    if (m_busy || !m_compatible)
        return;
    // m_compatible came from a verified feed; parsing it again only catches text that QUrl cannot
    // accept.
    const QUrl url(m_compatible->url, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return;
    setBusy(true);
    setStatus(L10n::tr(u"正在下载安装包…"_s));

    auto download = std::make_shared<Download>();
    download->release = *m_compatible;
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique.
    download->file.setFileTemplate(Paths::tempDir() + u"/kestro-installer-XXXXXX"_s);
    if (!download->file.open()) {
        setStatus(UpdateError::errorDescription(UpdateError::Kind::unavailable));
        end();
        return;
    }
    m_download = download;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // This timeout counts idle time only: it restarts with each arriving byte, so a long download
    // survives as long as data keeps flowing.
    request.setTransferTimeout(installerIdleTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // fail records the first reason and aborts. The abort makes the reply finish, and
    // finishDownload then reports the recorded reason.
    auto fail = [reply, download](UpdateError::Kind kind) {
        if (!download->failure)
            download->failure = kind;
        reply->abort();
    };
    // A refused answer or an oversized body is not worth receiving.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, fail] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status other than 200 fails only when it carries no redirect target; a redirect is
        // followed, and the final response is judged instead.
        if (status.isValid() && status.toInt() != 200 && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
            fail(UpdateError::Kind::invalidDownload);
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Length is checked only on a 200 answer, because a redirect's body length says nothing
        // about the installer.
        if (status.toInt() == 200 && length.isValid() && length.toLongLong() > InstallerCheck::maximumSize)
            fail(UpdateError::Kind::invalidDownload);
    });
    // Data is written as it arrives, so memory holds only one delivery at a time. The byte count
    // is updated before writing, so an oversized stream stops at the first delivery that crosses
    // the limit.
    connect(reply, &QNetworkReply::readyRead, this, [reply, download, fail] {
        if (download->failure)
            return;
        const QByteArray data = reply->readAll();
        download->received += data.size();
        if (download->received > InstallerCheck::maximumSize) {
            fail(UpdateError::Kind::invalidDownload);
            return;
        }
        // A short write points to disk trouble rather than a bad download, so it is reported as
        // unavailable.
        if (download->file.write(data) != data.size())
            fail(UpdateError::Kind::unavailable);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        finishDownload(reply);
    });
}

void UpdateManager::finishDownload(QNetworkReply *reply)
{
    // Moving the download out of m_download detaches it from the manager; the completion handler
    // below keeps it alive.
    std::shared_ptr<Download> download = std::move(m_download);
    m_reply = nullptr;
    auto failWith = [this](UpdateError::Kind kind) {
        setStatus(UpdateError::errorDescription(kind));
        end();
    };
    if (download->failure)
        return failWith(*download->failure);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A final status other than 200 means a bad download, while no status at all or a network
    // error means "try later".
    if (status.isValid() && status.toInt() != 200)
        return failWith(UpdateError::Kind::invalidDownload);
    if (!status.isValid() || reply->error() != QNetworkReply::NoError)
        return failWith(UpdateError::Kind::unavailable);
    // These are the bytes that readyRead had not yet delivered.
    const QByteArray rest = reply->readAll();
    if (download->received + rest.size() > InstallerCheck::maximumSize)
        return failWith(UpdateError::Kind::invalidDownload);
    if (download->file.write(rest) != rest.size() || !download->file.flush())
        return failWith(UpdateError::Kind::unavailable);
    // The file is closed before the worker reopens it by path to hash and rename it.
    download->file.close();

    // Hashing up to a gigabyte takes seconds: it runs on a worker, the result comes back here.
    const QString path = download->file.fileName();
    const QString sha256 = download->release.sha256;
    const QString version = download->release.version;
    const QString folder = Paths::downloadsDir();
    // The watcher is a child of this object and deletes itself once its result has been read.
    auto *watcher = new QFutureWatcher<InstallOutcome>(this);
    connect(watcher, &QFutureWatcher<InstallOutcome>::finished, this, [this, watcher, download] {
        watcher->deleteLater();
        const InstallOutcome outcome = watcher->result();
        if (outcome.error) {
            setStatus(UpdateError::errorDescription(*outcome.error));
            end();
            return;
        }
        // The revealer is handed the installed path, and its callback sets the final status and
        // ends the operation.
        m_revealer(outcome.destination, this, [this](std::optional<QString> error) {
            setStatus(error ? UpdateError::errorDescription(UpdateError::Kind::invalidDownload)
                            : L10n::tr(u"安装包已下载并在文件管理器中显示，请用软件包安装器打开它完成更新。"_s));
            end();
        });
    });
    // The worker captures only copied strings, never this or download, so it touches no manager
    // state while it runs.
    watcher->setFuture(QtConcurrent::run([path, sha256, folder, version]() -> InstallOutcome {
        try {
            return {InstallerCheck::install(path, sha256, folder, version), std::nullopt};
        } catch (const UpdateError &error) {
            return {QString(), error.kind()};
        } catch (...) {
            // File-system errors read as "try again later".
            return {QString(), UpdateError::Kind::unavailable};
        }
    }));
}
