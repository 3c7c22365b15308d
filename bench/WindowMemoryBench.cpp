// Resident memory of the window application: idle with the main window, then idle again after
// every other window (the settings window with every tab, the open-source notices, About,
// history, the extension setup sheet and the tray panel) was opened once and closed. bench/startup_memory.py runs it beside the bare Qt window.
// Prints one line: "idle=<MiB> windows=<MiB>".
#include "BenchBundle.h"

#include "app/about/AboutWindow.h"
#include "app/extension/BrowserExtensionSetupDialog.h"
#include "app/settings/GeneralSettingsTab.h"
#include "app/history/HistoryWindow.h"
#include "app/KestroApp.h"
#include "app/about/LicenseDocumentText.h"
#include "app/tray/MenuBarPanel.h"
#include "app/MainWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/about/ThirdPartyNoticesDialog.h"
#include "queue/DownloadManager.h"
#include "store/AppSettings.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTabWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int idleMs = 5000;

void idle(int ms)
{
    // In a running event loop, as in the program: windows closed with delete-on-close go, and
    // whatever their going sets off runs.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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
    // The language to run in (default English); "zh-Hans" shows the CJK font from the start.
    if (argc > 1)
        bundle.settings().setLanguage(QString::fromLocal8Bit(argv[1]));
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
    shell.openHistory();
    QCoreApplication::processEvents();
    shell.historyWindow()->close();
    BrowserExtensionSetupDialog *setup = shell.openExtensionSetup(&shell.mainWindow());
    QCoreApplication::processEvents();
    setup->close();
    // The tray panel is a widget of its own, so it can be shown without a tray.
    MenuBarPanel *panel = shell.menuBarPanel();
    panel->show();
    QCoreApplication::processEvents();
    panel->close();
    idle(idleMs);
    std::printf("idle=%.1f windows=%.1f\n", before, mebibytes());
    std::fflush(stdout);
    return 0;
}
