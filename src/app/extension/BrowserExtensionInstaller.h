#pragma once

#include "app/extension/SupportedBrowser.h"
#include "platform/Bundle.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A supported browser found on this system; appURL is the path of its desktop entry.
struct InstalledBrowser
{
    SupportedBrowser kind;
    QString appURL;

    bool operator==(const InstalledBrowser &) const = default;
};

// Prepares the manual loading of the bundled browser extension: finds the installed browsers,
// reveals the extension folder, copies its path and opens each chosen browser's extension page.
// Browsers do not let an application install an extension by itself. Main thread only; it
// touches the desktop only through the two functions it is given, so it needs no GUI.
class BrowserExtensionInstaller : public QObject
{
    Q_OBJECT

public:
    // Puts a text on the clipboard in place of whatever was there.
    using CopyText = std::function<void(const QString &text)>;
    // Shows a file or folder selected in the file manager.
    using Reveal = std::function<void(const QString &path)>;

    // bundlePath: the application bundle whose extension is offered.
    explicit BrowserExtensionInstaller(CopyText copyText, const QString &bundlePath = Bundle::main().path(),
                                       QObject *parent = nullptr);

    // The file manager by default (Workspace::reveal).
    void setRevealer(Reveal reveal) { m_reveal = std::move(reveal); }

    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS (default /usr/local/share and
    // /usr/share) with "/applications", in the order an entry of the same name takes precedence.
    static QStringList applicationDirectories();
    // The supported browsers in case order. A browser counts when the first entry of one of its
    // names in these folders is not hidden and names a program (TryExec, Exec) that exists.
    static QList<InstalledBrowser> installedBrowsers(const QStringList &directories = applicationDirectories());

    // Resources/BrowserExtension of the bundle, only when it holds manifest.json.
    std::optional<QString> extensionFolder() const;
    // The bundle lies where an installed copy lives (/opt/ or ~/.local/opt/).
    bool appIsInstalled() const;
    // Reveals the extension folder; false when there is none.
    bool openExtensionFolder();

    // Throws BrowserExtensionSetupError (unavailable) when the application is not installed or
    // has no extension folder, before touching anything. Otherwise copies the folder's path,
    // reveals the folder, then opens the browsers' extension pages one after another in the
    // given order (Firefox has none and is skipped). `done` runs later, never inside this call,
    // with the names of the browsers that could not be started; not at all once this object is
    // gone.
    void prepare(const QList<InstalledBrowser> &browsers, std::function<void(const QStringList &failed)> done);

private:
    void openNext(QList<InstalledBrowser> remaining, QStringList failed,
                  std::function<void(const QStringList &failed)> done);

    CopyText m_copyText;
    Reveal m_reveal;
    QString m_bundlePath;
};
