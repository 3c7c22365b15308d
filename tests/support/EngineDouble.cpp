/*
 * Builds the files that tests run the engine double from and reads back what the double logged.
 * makeBundle copies the double, writes three tool stubs, a version file and an empty plug-in
 * folder, and aborts the program on any write failure. enableStartLog sets an environment variable
 * that child processes inherit, so each later start of the double appends one JSON line to a new
 * file. starts parses that file, and arguments pulls the argv list out of one record.
 * enableStartLog has to run before the processes a test wants to see are launched.
 */
#include "EngineDouble.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Adds execute permission for owner, group and others on top of the file's existing permissions;
// writeFile has already aborted the program if the content could not be written.
void writeExecutable(const QString &path, const QByteArray &content)
{
    TestEnvironment::writeFile(path, content);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

} // namespace

namespace EngineDouble {

QString scriptPath()
{
    return QStringLiteral(KESTRO_TEST_SUPPORT_DIR "/fake-yt-dlp");
}

QString makeBundle(const QString &bundleDir)
{
    const QString contents = bundleDir + QStringLiteral("/Contents");
    const QString helpers = contents + QStringLiteral("/Helpers");
    QFile script(scriptPath());
    if (!script.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(scriptPath()));
    // A real copy, so that a test can change its time stamp or replace it.
    writeExecutable(helpers + QStringLiteral("/yt-dlp"), script.readAll());
    // Each stub is a shell script that exits 0 at once, so starting a tool from the bundle
    // succeeds without any real tool.
    for (const char *tool : {"ffmpeg", "ffprobe", "deno"})
        writeExecutable(helpers + QLatin1Char('/') + QLatin1String(tool), QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    TestEnvironment::writeFile(contents + QStringLiteral("/Info.json"),
                               QByteArrayLiteral("{\"CFBundleVersion\":\"7\",\"CFBundleShortVersionString\":\"1.0.0\"}\n"));
    if (!QDir().mkpath(contents + QStringLiteral("/Resources/EnginePlugins")))
        qFatal("cannot create the plug-in folder below %s", qPrintable(contents));
    return helpers;
}

QString enableStartLog()
{
    // A random UUID in the name gives each call its own file, so two logs in one test program
    // never mix.
    const QString path = TestEnvironment::root() + QStringLiteral("/engine-starts-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jsonl");
    TestEnvironment::writeFile(path, {});
    qputenv("FAKE_YTDLP_START_LOG", QFile::encodeName(path));
    return path;
}

QList<QJsonObject> starts(const QString &logPath)
{
    QList<QJsonObject> records;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    // split('\n') always leaves one element after the last line feed. For a complete log "a\nb\n"
    // it yields [a, b, ""], so dropping the last element loses nothing real.
    QList<QByteArray> lines = file.readAll().split('\n');
    // A record still being written (read while the engine's one write is under way) has no
    // line feed yet: it is not a start yet.
    lines.removeLast();
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (!document.isObject())
            qFatal("bad start record in %s: %s", qPrintable(logPath), qPrintable(error.errorString()));
        records.append(document.object());
    }
    return records;
}

QStringList arguments(const QJsonObject &start)
{
    QStringList list;
    const QJsonArray argv = start.value(QStringLiteral("argv")).toArray();
    for (const QJsonValue &value : argv)
        list.append(value.toString());
    return list;
}

} // namespace EngineDouble
