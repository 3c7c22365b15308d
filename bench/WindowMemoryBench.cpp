// Resident memory of the window application: idle with the main window, then idle again after
// the settings window (every tab), the open-source notices, and the About window were each
// opened once and closed. bench/startup_memory.py runs it beside the bare Qt window.
// Prints one line: "idle=<MiB> windows=<MiB>".
#include "BenchBundle.h"

#include "app/AboutWindow.h"
#include "app/GeneralSettingsTab.h"
#include "app/KestroApp.h"
#include "app/LicenseDocumentText.h"
#include "app/MainWindow.h"
#include "app/SettingsWindow.h"
#include "app/ThirdPartyNoticesDialog.h"
#include "queue/DownloadManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int idleMs = 5000;

void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Windows closed with delete-on-close go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double mebibytes()
{
    return double(residentKiB()) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    // An engine that answers its version check and fails everything else.
    BenchBundle bundle("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --version ] && echo 2025.12.01 && exit 0; done\nexit 1\n");
    QApplication app(argc, argv);
    DownloadManager &manager = bundle.manager(3);
    KestroApp shell(manager, bundle.settings(), bundle.history());
    shell.setBundlePath(QString::fromUtf8(KESTRO_BUNDLE_DIR));
    shell.showMainWindow(false);
    idle(idleMs);
    const double before = mebibytes();

    shell.openSettings();
    SettingsWindow *settings = shell.settingsWindow();
    for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
        settings->tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
    }
    settings->tabs()->setCurrentIndex(0);
    settings->generalTab()->showNotices();
    ThirdPartyNoticesDialog *notices = settings->generalTab()->noticesDialog();
    while (notices->textView()->toPlainText().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    notices->close();
    settings->close();
    shell.openAbout();
    QCoreApplication::processEvents();
    shell.aboutWindow()->close();
    idle(idleMs);
    std::printf("idle=%.1f windows=%.1f\n", before, mebibytes());
    std::fflush(stdout);
    return 0;
}
