/*
 * Produces PNG pictures of the tray panel and the browser-extension setup dialog, each in zh-Hans
 * and English. The queue is emptied for the empty panel, filled with ten items forced into fixed
 * titles and states for the busy panel, then emptied again. For the dialog, XDG_DATA_DIRS is
 * pointed at a scratch folder holding three desktop entries, and a bundle copy is made to look
 * installed under the home; the entries are then deleted and the dialog is shown for a bundle
 * outside that location. Language is set before each picture and reset to English at the end; any
 * failed write or picture makes the result false.
 */
#include "ExtensionSetupScreenshots.h"

#include "ScreenshotFile.h"
#include "app/extension/BrowserExtensionInstaller.h"
#include "app/extension/BrowserExtensionSetupDialog.h"
#include "app/tray/MenuBarPanel.h"
#include "platform/Paths.h"
#include "queue/DownloadManager.h"
#include "store/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Parent folders are made first and any older file is truncated; true only when every byte was
// written.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool save(QWidget &widget, const QString &directory, const QString &name)
{
    // The widget is sized to its content before the grab, so the picture shows its natural layout
    // rather than a leftover size.
    widget.adjustSize();
    return saveScreenshot(widget, directory, name);
}

void emptyQueue(DownloadManager &manager)
{
    for (DownloadItem *item : manager.items())
        manager.remove(item);
    // Removal can leave jobs still running; the loop waits in 100 ms slices until none are left,
    // so the next stage starts from a quiet queue.
    while (manager.runningJobs() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

void fillActive(DownloadManager &manager)
{
    const struct
    {
        const char16_t *title;
        DownloadStatus status;
        double progress; // below zero: unknown
    } entries[] = {
        {u"Morning News Summary", DownloadStatus::pending, -1},
        {u"Podcast Episode 113: Night Trains", DownloadStatus::pending, -1},
        {u"Knitting Basics, Part 3", DownloadStatus::paused, 0.62},
        {u"Lecture 5 – Eigenvalues and Eigenvectors Explained Slowly", DownloadStatus::downloading, 0.08},
        {u"Street Food Tour: Night Market Edition", DownloadStatus::downloading, -1},
        {u"How to Build a Bird Feeder", DownloadStatus::downloading, 0.41},
        {u"Concert in the Park (Full Set)", DownloadStatus::processing, 1.0},
        {u"Harbour Webcam Timelapse", DownloadStatus::downloading, 0.93},
        {u"Sunset Over the Harbour", DownloadStatus::downloading, 0.55},
        {u"Mountain Timelapse in 4K", DownloadStatus::downloading, 0.37},
    };
    // seed makes each URL distinct (tray0, tray1, …), so each add creates its own item.
    int seed = 0;
    for (const auto &entry : entries) {
        manager.add({u"https://www.vidsite.example/watch?v=tray"_s + QString::number(seed++)});
        // The item just added is taken as items().first(), so new items are expected at the front
        // of the list.
        DownloadItem *item = manager.items().first();
        // Lets the engine work started by the add finish first, so the fields forced below are not
        // overwritten by a running job.
        while (manager.runningJobs() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        item->setTitle(QString::fromUtf16(entry.title));
        item->setErrorMessage(std::nullopt);
        item->setStatus(entry.status);
        // A negative progress means unknown: progressKnown turns false and the progress is clamped
        // to 0, while 0.62 stays known at 62%.
        item->setProgressKnown(entry.progress >= 0);
        item->setProgress(qMax(0.0, entry.progress));
        if (entry.status == DownloadStatus::downloading && entry.progress >= 0) {
            // Only downloading items with known progress get byte counts: 0.41 of 640000000 gives
            // 262400000 downloaded, with the same speed and ETA for each.
            item->setTotalBytes(640000000);
            item->setDownloadedBytes(qint64(640000000 * entry.progress));
            item->setSpeed(5200000);
            item->setEta(95);
        }
    }
}

BrowserExtensionSetupDialog *sheet(const QString &bundle)
{
    // A fresh dialog per picture for the given bundle path, over an installer whose callback
    // ignores its string.
    return new BrowserExtensionSetupDialog(new BrowserExtensionInstaller([](const QString &) {}, bundle));
}

} // namespace

bool saveExtensionSetupScreenshots(DownloadManager &manager, AppSettings &settings, const QString &directory)
{
    bool ok = true;
    emptyQueue(manager);
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        // A new panel is built for each language after the language is set.
        MenuBarPanel panel(manager);
        ok &= save(panel, directory, u"tray-panel-empty-"_s + language);
    }
    fillActive(manager);
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        MenuBarPanel panel(manager);
        panel.show();
        ok &= save(panel, directory, u"tray-panel-"_s + language);
    }
    emptyQueue(manager);

    // Two fake browsers (their programs do nothing) beside an installed copy of the bundle.
    const QString scratch = Paths::home() + u"/pictures-share"_s;
    const QByteArray savedDataDirs = qgetenv("XDG_DATA_DIRS");
    // Only the entries written below sit in this search path while the dialog pictures are taken;
    // the saved value is put back before returning.
    qputenv("XDG_DATA_DIRS", scratch.toUtf8());
    const QString installed = Paths::home() + u"/.local/opt/brisvane-download"_s;
    // A manifest under Contents/Resources/BrowserExtension is what makes this path stand in for an
    // installed bundle.
    ok &= write(installed + u"/Contents/Resources/BrowserExtension/manifest.json"_s, "{}");
    for (const QString &entry : {u"google-chrome.desktop"_s, u"firefox.desktop"_s, u"brave-browser.desktop"_s})
        ok &= write(scratch + u"/applications/"_s + entry, "[Desktop Entry]\nType=Application\nExec=true %U\n");
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        BrowserExtensionSetupDialog *dialog = sheet(installed);
        dialog->show();
        // Only the English picture is taken after pressing the copy-path button, so the state
        // after the click appears once.
        if (language == u"en"_s)
            dialog->findChild<QPushButton *>(u"copyPathButton"_s)->click();
        ok &= save(*dialog, directory, u"extension-setup-"_s + language);
        dialog->close();
    }
    // Nothing detected, and a bundle that is not installed.
    QDir(scratch + u"/applications"_s).removeRecursively();
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings.setLanguage(language);
        // A bundle path under Downloads rather than the installed location.
        BrowserExtensionSetupDialog *dialog = sheet(Paths::home() + u"/Downloads/brisvane-download"_s);
        dialog->show();
        ok &= save(*dialog, directory, u"extension-setup-none-"_s + language);
        dialog->close();
    }
    qputenv("XDG_DATA_DIRS", savedDataDirs);
    // Leaves the shared settings in English for whatever runs next.
    settings.setLanguage(u"en"_s);
    return ok;
}
