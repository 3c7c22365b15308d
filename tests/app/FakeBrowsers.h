#pragma once

#include "platform/Paths.h"
#include "ArgumentRecorder.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

// Browser desktop entries in scratch application folders. While it lives, XDG_DATA_DIRS names
// only a scratch folder, so no test sees, let alone starts, a browser of this machine.
struct FakeBrowsers
{
    QString home;   // $XDG_DATA_HOME/applications
    QString system; // the one folder of XDG_DATA_DIRS, plus "/applications"
    QStringList written;
    QByteArray savedDataDirs;
    bool hadDataDirs;

    FakeBrowsers()
        : savedDataDirs(qgetenv("XDG_DATA_DIRS"))
        , hadDataDirs(qEnvironmentVariableIsSet("XDG_DATA_DIRS"))
    {
        using namespace Qt::StringLiterals;
        const QString share = TestEnvironment::makeDirectory(u"share-"_s + QUuid::createUuid().toString(QUuid::Id128));
        qputenv("XDG_DATA_DIRS", share.toUtf8());
        system = share + u"/applications"_s;
        home = Paths::dataHome() + u"/applications"_s;
        QDir().mkpath(system);
        QDir().mkpath(home);
    }

    ~FakeBrowsers()
    {
        for (const QString &path : std::as_const(written))
            QFile::remove(path);
        if (hadDataDirs)
            qputenv("XDG_DATA_DIRS", savedDataDirs);
        else
            qunsetenv("XDG_DATA_DIRS");
    }

    // A desktop entry with the given extra lines after its name.
    QString add(const QString &folder, const QString &entry, const QByteArray &lines)
    {
        const QString path = TestEnvironment::writeFile(
            folder + QLatin1Char('/') + entry, "[Desktop Entry]\nType=Application\nName=Browser\n" + lines);
        written.append(path);
        return path;
    }

    // An entry that starts the recorder with the URL.
    QString add(const QString &folder, const QString &entry, const ArgumentRecorder &recorder)
    {
        return add(folder, entry, "Exec=\"" + recorder.program.toUtf8() + "\" --new-window %U\n");
    }
};

// A bundle folder with (or without) the unpacked extension; returns its path.
inline QString makeExtensionBundle(const QString &path, bool withManifest = true)
{
    using namespace Qt::StringLiterals;
    const QString folder = path + u"/Contents/Resources/BrowserExtension"_s;
    TestEnvironment::writeFile(folder + u"/background.js"_s, "");
    if (withManifest)
        TestEnvironment::writeFile(folder + u"/manifest.json"_s, "{\"manifest_version\":3}");
    return path;
}
