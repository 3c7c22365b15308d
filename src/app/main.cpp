// The desktop application. One instance runs per user; a later start hands its links over.
// Exit status: 0 when it ran (or handed over), 1 when its links were not taken, 3 when the
// per-user instance lock cannot be used, so that it can neither run nor hand over.
#include "app/launch/ApplicationService.h"
#include "app/launch/DesktopIntegration.h"
#include "app/FirstPaintProbe.h"
#include "app/launch/InstanceClient.h"
#include "app/launch/InstanceLock.h"
#include "app/KestroApp.h"
#include "app/launch/LaunchArguments.h"
#include "app/MainWindow.h"
#include "app/launch/SingleInstance.h"
#include "platform/Bundle.h"
#include "platform/SessionBus.h"
#include "platform/SignalWatcher.h"
#include "queue/DownloadManager.h"
#include "store/AppSettings.h"
#include "store/HistoryStore.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Long enough for a cold start of the instance on a busy machine; the helpers wait longer.
constexpr int handoverTimeoutMs = 60000;
// Exit statuses besides 0 (ran, or handed over) and 1 (the links were not taken).
constexpr int exitLockUnusable = 3;
// A copy the bus started gets the call that started it right after it owns the name; one that
// gets none within this time after asking for the name shows its window, so it never stays
// unseen and unreachable.
constexpr int busCallWaitMs = 5000;

void complain(const QString &text)
{
    const QByteArray line = (u"Kestro: "_s + text + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int lockUnusable(const QString &reason)
{
    complain(u"cannot run or reach Brisvane Download: the instance lock "_s + InstanceLock::path()
             + u" cannot be used ("_s + reason
             + u"). It may have been left by a start as another user (for example with sudo); remove it and start again."_s);
    return exitLockUnusable;
}

int handOver(int argc, char **argv, const InstanceRequest &request)
{
    // No window and no display needed: a helper may call this from a terminal session.
    QCoreApplication core(argc, argv);
    QString reason;
    switch (InstanceClient::open(request, QCoreApplication::applicationFilePath(), handoverTimeoutMs, &reason)) {
    case InstanceClient::Outcome::taken:
        return 0;
    case InstanceClient::Outcome::lockUnusable:
        return lockUnusable(reason);
    case InstanceClient::Outcome::refused:
        complain(u"the running instance did not take the request."_s);
        break;
    case InstanceClient::Outcome::timedOut:
        complain(u"no instance took the request within "_s + QString::number(handoverTimeoutMs / 1000) + u" seconds."_s);
        break;
    case InstanceClient::Outcome::notStarted:
        complain(u"the instance could not be started: "_s + reason);
        break;
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    const LaunchArguments launch = LaunchArguments::parse(arguments);
    if (launch.open)
        return handOver(argc, argv, launch.request);
    // The lock decides before any window exists: a second plain start hands over and ends.
    InstanceLock lock;
    if (!lock.acquire()) {
        // The copy a handing-over start made ends here; that start goes on handing over, so
        // nothing ever starts copies of itself in a chain.
        if (launch.asInstance || launch.busActivated)
            return lock.failure() == InstanceLock::State::unusable ? lockUnusable(lock.failureReason()) : 1;
        return handOver(argc, argv, launch.request);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Brisvane Download"_s);
    QApplication::setDesktopFileName(u"brisvane-download"_s);
    QApplication::setWindowIcon(QIcon(u":/icons/brisvane-download.svg"_s));

    SingleInstance instance(std::move(lock));
    if (!instance.listen()) {
        complain(u"cannot listen on "_s + SingleInstance::socketPath() + u'.');
        return 1;
    }
    const QString program = Bundle::main().isValid() ? Bundle::main().mainProgram() : QCoreApplication::applicationFilePath();
    DesktopIntegration::install(program);

    KestroApp shell(DownloadManager::shared(), AppSettings::shared(), HistoryStore::shared());
    QObject::connect(&instance, &SingleInstance::received, &shell, &KestroApp::handle);
    SignalWatcher stopSignals;
    QObject::connect(&stopSignals, &SignalWatcher::received, &app, [] { QCoreApplication::quit(); });
    // The shell decided to quit (after asking, if downloads ran); the loop ends once it is idle.
    QObject::connect(&shell, &KestroApp::quitting, &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);

    // Where a session bus exists the instance is also the desktop's application there.
    ApplicationService service;
    QObject::connect(&service, &ApplicationService::received, &shell, &KestroApp::handle);
    const bool onBus = service.publish(SessionBus::connect(u"kestro-instance"_s));

    FirstPaintProbe::installIfAsked(&shell.mainWindow());
    QTimer noCall;
    if (launch.busActivated && onBus) {
        // The call decides about the window: an Open in the background must not flash one.
        // Agents and the browser inbox are served without it.
        shell.runStartupTask();
        noCall.setSingleShot(true);
        noCall.setInterval(busCallWaitMs);
        QObject::connect(&noCall, &QTimer::timeout, &shell, [&shell] { shell.handle(InstanceRequest{}); });
        const auto called = std::make_shared<bool>(false);
        const auto calledNow = [&noCall, called] {
            *called = true;
            noCall.stop();
        };
        QObject::connect(&service, &ApplicationService::nameRequested, &noCall, [&noCall, called] {
            if (!*called)
                noCall.start();
        });
        QObject::connect(&service, &ApplicationService::received, &noCall, calledNow);
        QObject::connect(&instance, &SingleInstance::received, &noCall, calledNow);
    } else {
        shell.showMainWindow(launch.request.background);
    }
    for (const QString &url : launch.request.urls)
        shell.openURL(url, launch.request.background);
    return app.exec();
}
