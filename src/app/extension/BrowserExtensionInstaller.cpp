/*
 * Finds installed browsers by scanning XDG application folders for their desktop entries. An entry
 * counts only if it is not hidden and names a program that exists. prepare copies and reveals the
 * bundle's extension folder, then walks the chosen browsers one at a time. openNext skips kinds
 * without an extensions page, opens the next page through that browser's desktop entry, and
 * continues from the open callback, gathering the names that failed. Every step after prepare runs
 * from the event loop, through a zero-delay timer and the open callbacks, with this object as
 * their context.
 */
#include "BrowserExtensionInstaller.h"

#include "app/extension/BrowserExtensionSetupError.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Desktop entries are a few kilobytes; anything far larger is not one.
constexpr qint64 maxEntrySize = 1024 * 1024;

// A name containing a slash is checked as a path to an executable file. A bare name is looked up
// through the executable search path.
bool programExists(const QString &program)
{
    if (program.isEmpty())
        return false;
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Whether the entry stands for a program that can still be started.
bool isUsable(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads one byte more than the limit, so an oversized file is detected without reading it
    // whole: getting maxEntrySize + 1 bytes means too large.
    const QByteArray content = file.read(maxEntrySize + 1);
    if (content.size() > maxEntrySize)
        return false;
    // Hidden=true is how a user deletes an entry that the system installed.
    if (Workspace::desktopEntryValue(content, u"Hidden") == u"true"_s)
        return false;
    // An empty TryExec is ignored rather than treated as a missing program.
    if (const std::optional<QString> tryExec = Workspace::desktopEntryValue(content, u"TryExec");
        tryExec && !tryExec->isEmpty() && !programExists(*tryExec))
        return false;
    const std::optional<QString> exec = Workspace::desktopEntryExec(content);
    // The Exec line is expanded with a placeholder URL only to get the program as its first word.
    // A missing or unparsable Exec makes the entry unusable.
    const std::optional<QStringList> command = exec ? Workspace::execCommand(*exec, u"about:blank"_s) : std::nullopt;
    return command && programExists(command->first());
}

} // namespace

BrowserExtensionInstaller::BrowserExtensionInstaller(CopyText copyText, const QString &bundlePath, QObject *parent)
    : QObject(parent)
    , m_copyText(std::move(copyText))
    , m_reveal([this](const QString &path) { Workspace::reveal(path, this, [](std::optional<QString>) {}); })
    , m_bundlePath(bundlePath)
{
}

QStringList BrowserExtensionInstaller::applicationDirectories()
{
    QStringList bases{Paths::dataHome()};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // An unset or empty variable falls back to the standard default list.
    if (dataDirs.isEmpty())
        dataDirs = u"/usr/local/share/:/usr/share/"_s;
    // Empty pieces from doubled or trailing colons are dropped.
    bases.append(dataDirs.split(u':', Qt::SkipEmptyParts));

    QStringList directories;
    for (const QString &base : std::as_const(bases)) {
        // Relative entries are invalid in these variables and would depend on the working folder.
        if (!QDir::isAbsolutePath(base))
            continue;
        // cleanPath makes "/usr/share/" and "/usr/share" give the same folder, so the contains
        // check drops such duplicates and keeps the first position.
        const QString directory = QDir::cleanPath(base + u"/applications"_s);
        if (!directories.contains(directory))
            directories.append(directory);
    }
    return directories;
}

QList<InstalledBrowser> BrowserExtensionInstaller::installedBrowsers(const QStringList &directories)
{
    QList<InstalledBrowser> found;
    // Each kind is added at most once. Its entry names are tried in order, and the first one that
    // resolves to a usable file ends the search.
    for (const SupportedBrowser kind : SupportedBrowsers::allCases()) {
        for (const QString &name : SupportedBrowsers::desktopEntries(kind)) {
            // The first entry of a name hides the same name in later folders, usable or not.
            std::optional<QString> entry;
            for (const QString &directory : directories) {
                const QString path = directory + u'/' + name;
                if (QFileInfo(path).isFile()) {
                    entry = path;
                    break;
                }
            }
            if (entry && isUsable(*entry)) {
                found.append({kind, *entry});
                break;
            }
        }
    }
    return found;
}

std::optional<QString> BrowserExtensionInstaller::extensionFolder() const
{
    // An empty bundle path means there is no folder.
    if (m_bundlePath.isEmpty())
        return std::nullopt;
    const QString folder = Bundle(m_bundlePath).resources() + u"/BrowserExtension"_s;
    if (!QFileInfo(folder + u"/manifest.json"_s).isFile())
        return std::nullopt;
    return folder;
}

bool BrowserExtensionInstaller::appIsInstalled() const
{
    return Bundle::isInstalledLocation(m_bundlePath, Paths::home());
}

bool BrowserExtensionInstaller::openExtensionFolder()
{
    const std::optional<QString> folder = extensionFolder();
    if (!folder)
        return false;
    m_reveal(*folder);
    return true;
}

void BrowserExtensionInstaller::prepare(const QList<InstalledBrowser> &browsers,
                                        std::function<void(const QStringList &failed)> done)
{
    const std::optional<QString> folder = extensionFolder();
    if (!appIsInstalled() || !folder)
        throw BrowserExtensionSetupError(BrowserExtensionSetupError::Kind::unavailable);
    m_copyText(*folder);
    m_reveal(*folder);
    // Never inside the caller's own call, also when there is nothing to open.
    QTimer::singleShot(0, this, [this, browsers, done = std::move(done)] { openNext(browsers, {}, done); });
}

void BrowserExtensionInstaller::openNext(QList<InstalledBrowser> remaining, QStringList failed,
                                         std::function<void(const QStringList &failed)> done)
{
    // Leading kinds without an extensions page are dropped, so they are neither opened nor
    // reported as failed.
    while (!remaining.isEmpty() && !SupportedBrowsers::extensionsURL(remaining.first().kind))
        remaining.removeFirst();
    if (remaining.isEmpty()) {
        if (done)
            done(failed);
        return;
    }
    // takeFirst leaves only the rest in remaining, which the callback captures by value for the
    // next step.
    const InstalledBrowser browser = remaining.takeFirst();
    // One browser at a time: the next starts once this one has answered.
    Workspace::openWithApplication(*SupportedBrowsers::extensionsURL(browser.kind), browser.appURL, this,
                                   [this, browser, remaining, failed, done](std::optional<QString> error) mutable {
                                       // Any error counts as a failure; only the browser's display
                                       // name is kept, not the error text.
                                       if (error)
                                           failed.append(SupportedBrowsers::name(browser.kind));
                                       openNext(remaining, failed, done);
                                   });
}
